#include "report/BandLayout.h"

#include "report/Render.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtGlobal>

namespace kalvo::report {

BandArrangement arrangeBands(const Page& page)
{
    BandArrangement a;
    for (int i = 0; i < int(page.bands.size()); ++i) {
        switch (page.bands[i].kind) {
        case BandKind::ReportTitle:
            a.titles.append(i);
            break;
        case BandKind::PageHeader:
            a.pageHeaders.append(i);
            break;
        case BandKind::GroupHeader:
            a.groupHeaders.append(i);
            break;
        case BandKind::MasterData:
            a.masters.append(i);
            break;
        case BandKind::GroupFooter:
            a.groupFooters.append(i);
            break;
        case BandKind::ReportSummary:
            a.summaries.append(i);
            break;
        case BandKind::PageFooter:
            a.pageFooters.append(i);
            break;
        }
    }
    // Groups need a master data band to run over, and a footer a header to close.
    if (a.masters.isEmpty())
        a.groupHeaders.clear();
    if (a.groupFooters.size() > a.groupHeaders.size())
        a.groupFooters.resize(a.groupHeaders.size());
    return a;
}

double pageFooterTop(const Page& page, double footerHeight)
{
    return page.height - page.margins.bottom - footerHeight;
}

QList<BandPlacement> designPlacement(const Page& page)
{
    const BandArrangement a = arrangeBands(page);
    QList<BandPlacement> placed;
    QList<bool> done(page.bands.size(), false);
    double y = page.margins.top;
    const auto stack = [&](int band) {
        const double height = page.bands[band].height;
        placed.append({band, y, height});
        done[band] = true;
        y += height;
    };
    const auto stackAll = [&](const QList<int>& bands) {
        for (int band : bands)
            stack(band);
    };
    stackAll(a.titles);
    stackAll(a.pageHeaders);
    stackAll(a.groupHeaders);
    if (!a.masters.isEmpty())
        stack(a.masters.first());
    stackAll(a.groupFooters);
    stackAll(a.masters.mid(1));
    stackAll(a.summaries);

    double footers = 0;
    for (int band : a.pageFooters)
        footers += page.bands[band].height;
    if (!page.continuous)
        y = qMax(y, pageFooterTop(page, footers));
    stackAll(a.pageFooters);
    for (int band = 0; band < int(page.bands.size()); ++band) {
        if (!done[band])
            stack(band);
    }
    return placed;
}

namespace {

// The design page runs in the service, which must not take a picture's word for its size: a
// picture larger than any logo is shown as an empty box rather than decoded.
constexpr int kMaxDesignPicturePixels = 4096 * 4096;
// What a picture keeps of itself on the design page: enough for a 200 % zoom on a 96 dpi
// screen. A template of many large pictures then holds little memory however large they are.
constexpr double kDesignPixelsPerMm = 8.0;

} // namespace

QImage designPicture(const QByteArray& data, QSizeF sizeMm)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() ||
        qint64(size.width()) * size.height() > kMaxDesignPicturePixels)
        return {};
    const QSizeF room(qBound(1.0, sizeMm.width() * kDesignPixelsPerMm, 4096.0),
                      qBound(1.0, sizeMm.height() * kDesignPixelsPerMm, 4096.0));
    if (size.width() > room.width() || size.height() > room.height()) {
        const QSize fitted = QSizeF(size).scaled(room, Qt::KeepAspectRatio).toSize();
        reader.setScaledSize(fitted.expandedTo(QSize(1, 1)));
    }
    return reader.read();
}

QList<PreparedItem> designItems(const ReportObject& object, const QRectF& rect,
                                const QImage* picture)
{
    QList<PreparedItem> items;
    QString text;
    QImage image;
    if (const auto* t = std::get_if<TextObject>(&object.content))
        text = t->text;
    else if (const auto* p = std::get_if<PictureObject>(&object.content))
        image = picture ? *picture : designPicture(p->data, rect.size());
    appendObjectItems(object, rect, text, image, items);
    return items;
}

} // namespace kalvo::report
