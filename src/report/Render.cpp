/*
 * Turns report objects into drawing items in millimetres and paints such items on a device.
 * appendObjectItems makes the items; renderItems scales them by the device's resolution and draws
 * them in list order, later ones over earlier ones. Text goes through TextBlock, which breaks it
 * into lines and stacks them, both for measuring and for drawing. The two agree only if they give
 * it the same font, width and wrapping, so a change to the line breaking or the padding has to
 * reach both.
 */
#include "report/Render.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace kalvo::report {

QFont toQFont(const FontSpec& fontSpec)
{
    QFont font(fontSpec.family);
    font.setPointSizeF(fontSpec.pointSize);
    font.setBold(fontSpec.bold);
    font.setItalic(fontSpec.italic);
    font.setUnderline(fontSpec.underline);
    // Hinting fits glyphs to the pixel grid and can change their widths with the resolution;
    // without it, lines break more evenly across devices.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

namespace {

bool isLowSurrogateAt(QStringView text, qsizetype i)
{
    // True if a cut at i would separate the two halves of one character. The start and the end of
    // the text are never such a place.
    return i > 0 && i < text.size() && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate();
}

// The text with a line separator before and inside every word that is wider than the line,
// so that the layout never has to break a word itself.
QString breakLongWords(const QString& text, const QFontMetricsF& metrics, double width)
{
    if (text.isEmpty())
        return text;
    QString out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    bool changed = false;
    const auto advance = [&](QStringView piece) {
        return metrics.horizontalAdvance(piece.toString());
    };
    while (start < text.size()) {
        // The finder returns -1 when there is no further boundary; the rest is then taken as one
        // segment, so that the loop always moves on.
        qsizetype end = finder.toNextBoundary();
        if (end <= start || end > text.size())
            end = text.size();
        const QStringView segment = QStringView(text).mid(start, end - start);
        // The word without the blanks and line end that follow it.
        qsizetype wordLength = segment.size();
        // Blanks after a word do not count towards its width, so a word that just fits is not
        // broken because of the blank behind it.
        while (wordLength > 0 && (segment[wordLength - 1].isSpace() ||
                                  segment[wordLength - 1] == QChar::LineSeparator))
            --wordLength;
        const QStringView word = segment.left(wordLength);
        // A word no wider than the line as the font's largest glyphs go needs no measuring.
        const bool mayBeWide = wordLength > 0 && wordLength * metrics.maxWidth() > width;
        if (mayBeWide && advance(word) > width) {
            // The long word starts on a line of its own, unless the output is empty or already at
            // a line start, where a separator would add an empty line.
            if (!out.isEmpty() && out.back() != QChar::LineSeparator)
                out += QChar::LineSeparator;
            qsizetype from = 0;
            // Cuts at 4 and 8 in a word of 10 characters give the pieces 0-4, 4-8 and 8-10. The
            // last one is added below from the segment, not from the word, so that the blanks and
            // line end after it are kept.
            for (const qsizetype cut : breakWord(word, width, advance)) {
                out += word.mid(from, cut - from);
                out += QChar::LineSeparator;
                from = cut;
            }
            out += segment.mid(from);
            changed = true;
        } else {
            out += segment;
        }
        start = end;
    }
    return changed ? out : text;
}

// QTextLayout starts a new line at a line separator, not at a newline character. Windows line ends
// are reduced first, or their carriage return would stay in the text.
QString normalisedLines(const QString& text)
{
    return QString(text)
        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(u'\n', QChar::LineSeparator);
}

} // namespace

// Returns the positions to cut at, ascending, without 0 and the word's length; an empty list means
// no cut. Each piece is as long as the search finds to fit, assuming that a longer piece is never
// narrower. With a width of 50 and 12 characters of 10 each, the probes 2 and 4 fit and 8 does
// not, then halving tries 6 and 5 and cuts at 5. The next cut is at 10, and the last two
// characters remain.
QList<qsizetype> breakWord(QStringView word, double width,
                           const std::function<double(QStringView)>& advance)
{
    QList<qsizetype> cuts;
    const qsizetype n = word.size();
    qsizetype from = 0;
    // Ends a piece at i or just before, never between the halves of a surrogate pair.
    const auto clampEnd = [&](qsizetype i) {
        i = std::min(i, n);
        // Stepping back must not reach the start of the piece, as an empty piece would never end
        // the loop.
        if (isLowSurrogateAt(word, i) && i - 1 > from)
            --i;
        return i;
    };
    while (from < n) {
        // The smallest piece: one character, or a surrogate pair.
        qsizetype fits = from + 1;
        if (isLowSurrogateAt(word, fits))
            ++fits;
        if (fits >= n)
            break;
        // Doubling: fits always fits (or is the smallest piece), tooLong never does. When
        // the probe reaches the end and still fits, the rest is the last piece.
        qsizetype tooLong = -1;
        for (qsizetype step = 1;; step *= 2) {
            const qsizetype probe = clampEnd(fits + step);
            // The probe fell inside a surrogate pair and was moved back; the next, larger step
            // gets past it.
            if (probe <= fits)
                continue;
            if (advance(word.mid(from, probe - from)) > width) {
                tooLong = probe;
                break;
            }
            fits = probe;
            if (probe >= n)
                break;
        }
        // Everything up to the end fits, so no further cut is needed.
        if (tooLong < 0)
            break;
        // Halving between them.
        while (tooLong - fits > 1) {
            const qsizetype middle = clampEnd(fits + (tooLong - fits) / 2);
            // The middle was moved back onto fits, and trying it again would bring the two ends no
            // closer.
            if (middle <= fits)
                break;
            if (advance(word.mid(from, middle - from)) > width)
                tooLong = middle;
            else
                fits = middle;
        }
        cuts.append(fits);
        from = fits;
    }
    return cuts;
}

TextBlock::TextBlock(const QString& text, const QFont& font, QPaintDevice* device, double width,
                     Qt::Alignment alignment, bool wordWrap)
    : m_layout(wordWrap ? breakLongWords(normalisedLines(text), QFontMetricsF(font, device),
                                         qMax(0.0, width))
                        : normalisedLines(text),
               font, device)
{
    QTextOption option(alignment);
    // Words too wide for the line were already cut by breakLongWords; breaking anywhere remains as
    // a fallback.
    option.setWrapMode(wordWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    m_layout.setTextOption(option);
    const double leading = QFontMetricsF(font, device).leading();
    double y = 0;
    bool first = true;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        // The width has to be set before the height is read, as it decides which text the line
        // takes.
        line.setLineWidth(qMax(0.0, width));
        // Leading goes between lines only: three lines of 10 with a leading of 2 make a block of
        // 34, not 36.
        if (!first)
            y += leading;
        first = false;
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    m_layout.endLayout();
    m_height = y;
}

void TextBlock::draw(QPainter& painter, QPointF topLeft) const
{
    m_layout.draw(&painter, topLeft);
}

namespace {

Qt::Alignment horizontalAlignment(HAlign align)
{
    switch (align) {
    case HAlign::Center:
        return Qt::AlignHCenter;
    case HAlign::Right:
        return Qt::AlignRight;
    case HAlign::Justify:
        return Qt::AlignJustify;
    case HAlign::Left:
        break;
    }
    return Qt::AlignLeft;
}

// The top of a text's first line in its box: a text taller than its box runs out of it
// below, above or both ways, as it is aligned.
double textTop(const QRectF& box, double blockHeight, VAlign vAlign)
{
    // For a box of 10 at top 20 and a block of 14, centring starts the text at 18 and bottom
    // alignment at 16.
    if (vAlign == VAlign::Center)
        return box.top() + (box.height() - blockHeight) / 2;
    if (vAlign == VAlign::Bottom)
        return box.top() + box.height() - blockHeight;
    return box.top();
}

} // namespace

QRectF paintedArea(const PreparedItem& item, QPaintDevice* device)
{
    // A line's box may have no height or width: its pen reaches beyond it.
    const double reach = std::max(item.lineWidth, 0.5);
    // Normalised first, because a line drawn upwards or to the left has a box of negative height
    // or width.
    QRectF area = item.rect.normalized().adjusted(-reach, -reach, reach, reach);
    if (item.kind != PreparedItem::Kind::Text || item.text.isEmpty())
        return area;
    const double kx = device->logicalDpiX() / 25.4;
    const double ky = device->logicalDpiY() / 25.4;
    const QRectF r(item.rect.x() * kx, item.rect.y() * ky, item.rect.width() * kx,
                   item.rect.height() * ky);
    // The same box and padding as in renderItems, so that the lines break where they do when
    // drawn.
    const QRectF box = r.adjusted(kTextPaddingMm * kx, 0, -kTextPaddingMm * kx, 0);
    const TextBlock block(item.text, toQFont(item.font), device, box.width(),
                          horizontalAlignment(item.hAlign), item.wordWrap);
    const double top = textTop(box, block.height(), item.vAlign) / ky;
    // Text taller than its box runs out of it, so the block's own height is added to the area,
    // converted back to mm.
    return area.united(
        QRectF(area.left(), top - reach, area.width(), block.height() / ky + 2 * reach));
}

void appendObjectItems(const ReportObject& object, const QRectF& rect, const QString& text,
                       const QImage& image, QList<PreparedItem>& items)
{
    PreparedItem item;
    item.objectName = object.name;
    item.rect = rect;
    if (const auto* t = std::get_if<TextObject>(&object.content)) {
        item.kind = PreparedItem::Kind::Text;
        item.text = text;
        item.font = t->font;
        item.hAlign = t->hAlign;
        item.vAlign = t->vAlign;
        item.wordWrap = t->wordWrap;
        item.color = t->color;
        items.append(item);
        // The frame becomes separate line items after the text and is therefore drawn over it. It
        // follows the given rect, which for a grown text is the grown box.
        const Frame& frame = t->frame;
        const auto line = [&](QPointF a, QPointF b) {
            PreparedItem edge;
            edge.kind = PreparedItem::Kind::Line;
            edge.objectName = object.name;
            edge.rect = QRectF(a, b);
            edge.lineWidth = frame.width;
            edge.color = frame.color;
            items.append(edge);
        };
        if (frame.top)
            line(rect.topLeft(), rect.topRight());
        if (frame.bottom)
            line(rect.bottomLeft(), rect.bottomRight());
        if (frame.left)
            line(rect.topLeft(), rect.bottomLeft());
        if (frame.right)
            line(rect.topRight(), rect.bottomRight());
    } else if (const auto* l = std::get_if<LineObject>(&object.content)) {
        item.kind = PreparedItem::Kind::Line;
        item.lineWidth = l->lineWidth;
        item.color = l->color;
        items.append(item);
    } else if (const auto* rc = std::get_if<RectObject>(&object.content)) {
        item.kind = PreparedItem::Kind::Rect;
        item.lineWidth = rc->lineWidth;
        item.color = rc->color;
        item.fill = rc->fill;
        items.append(item);
    } else if (const auto* p = std::get_if<PictureObject>(&object.content)) {
        item.kind = PreparedItem::Kind::Picture;
        // The picture comes decoded from the caller, so that it is not decoded again for each
        // record.
        item.image = image;
        item.keepAspectRatio = p->keepAspectRatio;
        items.append(item);
    }
}

void renderPage(QPainter& painter, const PreparedPage& page)
{
    renderItems(painter, page.items);
}

void renderItems(QPainter& painter, const QList<PreparedItem>& items)
{
    const QPaintDevice* device = painter.device();
    // Dots per mm, separately for each direction, as a device may differ in the two: 254 dpi gives
    // 10.
    const double kx = device->logicalDpiX() / 25.4;
    const double ky = device->logicalDpiY() / 25.4;
    auto map = [&](const QRectF& mm) {
        return QRectF(mm.x() * kx, mm.y() * ky, mm.width() * kx, mm.height() * ky);
    };
    auto pen = [&](const QColor& color, double widthMm) {
        QPen p(color, widthMm * kx);
        // Flat caps end a line exactly at its end points instead of half a pen width beyond;
        // mitred joins keep the corners of rectangles square.
        p.setCapStyle(Qt::FlatCap);
        p.setJoinStyle(Qt::MiterJoin);
        return p;
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const PreparedItem& item : items) {
        const QRectF r = map(item.rect);
        switch (item.kind) {
        case PreparedItem::Kind::Text: {
            // Only the text is left out; the frame of an empty text has its own items and is still
            // drawn.
            if (item.text.isEmpty())
                break;
            painter.setFont(toQFont(item.font));
            painter.setPen(item.color);
            const QRectF box = r.adjusted(kTextPaddingMm * kx, 0, -kTextPaddingMm * kx, 0);
            const TextBlock block(item.text, painter.font(), painter.device(), box.width(),
                                  horizontalAlignment(item.hAlign), item.wordWrap);
            block.draw(painter, QPointF(box.left(), textTop(box, block.height(), item.vAlign)));
            break;
        }
        case PreparedItem::Kind::Line:
            // Qt draws a pen of width 0 as a line one pixel wide, so a line without width has to
            // be skipped here.
            if (item.lineWidth <= 0)
                break;
            painter.setPen(pen(item.color, item.lineWidth));
            painter.drawLine(r.topLeft(), r.bottomRight());
            break;
        case PreparedItem::Kind::Rect:
            // Filled before the outline is drawn, as the fill would otherwise cover its inner
            // half.
            if (item.fill.isValid())
                painter.fillRect(r, item.fill);
            if (item.lineWidth > 0) {
                painter.setPen(pen(item.color, item.lineWidth));
                // Keeps drawRect from filling the box with a brush the painter still has set.
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(r);
            }
            break;
        case PreparedItem::Kind::Picture: {
            if (item.image.isNull())
                break;
            QRectF target = r;
            if (item.keepAspectRatio) {
                // A picture of 400 by 200 pixels in a box of 30 by 30 mm becomes 30 by 15 mm,
                // centred with 7.5 mm free above and below.
                const QSizeF fitted =
                    QSizeF(item.image.size()).scaled(r.size(), Qt::KeepAspectRatio);
                target = QRectF(r.topLeft(), fitted);
                target.moveCenter(r.center());
            }
            painter.drawImage(target, item.image);
            break;
        }
        }
    }
    painter.restore();
}

QImage renderPageToImage(const PreparedPage& page, double dpi)
{
    // At least one pixel each way, since an image without size cannot be painted on. A width of
    // 210 mm at 254 dpi gives 2100 pixels.
    const QSize size(qMax(1, qRound(page.sizeMm.width() / 25.4 * dpi)),
                     qMax(1, qRound(page.sizeMm.height() / 25.4 * dpi)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // renderItems reads its scale from the image's resolution, so this has to match the dpi used
    // for the size above, or the content would not fill the page: 254 dpi are 10000 dots per
    // metre.
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Qt::white);
    QPainter painter(&image);
    renderPage(painter, page);
    return image;
}

} // namespace kalvo::report
