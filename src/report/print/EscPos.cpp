#include "report/print/EscPos.h"

#include "report/print/Paper.h"
#include "report/print/PrintErrors.h"
#include "report/print/Spooler.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kalvo::report {

namespace {

constexpr char ESC = 0x1b;
constexpr char GS = 0x1d;
// Darker than this is a dot: antialiased edges split in the middle, so strokes keep their
// width.
constexpr int kInkThreshold = 128;
// Space between two pages of one ticket.
constexpr double kPageGapMm = 3.0;
// Bytes collected before they go to the sink.
constexpr qsizetype kChunk = 64 * 1024;

// A page's size, checked: dots is the printable line its width is mapped to.
QSizeF receiptPageSize(const PrintDocument& document, int index, int dots)
{
    if (index < 0 || index >= document.pageCount) {
        throw PrintError(QStringLiteral("Page %1 of \"%2\" does not exist (the document has %3).")
                             .arg(QString::number(index + 1), document.title,
                                  QString::number(document.pageCount)));
    }
    const QSizeF size = document.pageSizeMm ? document.pageSizeMm(index) : QSizeF();
    if (!(size.width() > 0 && size.height() > 0) || !std::isfinite(size.width()) ||
        !std::isfinite(size.height())) {
        throw PrintError(QStringLiteral("Page %1 of \"%2\" has no size to print on.")
                             .arg(index + 1)
                             .arg(document.title));
    }
    if (size.height() > kMaxReceiptMm) {
        throw PrintError(QStringLiteral("Page %1 of \"%2\" is %3 mm long; a receipt can be at "
                                        "most %4 mm, so it cannot be printed.")
                             .arg(QString::number(index + 1), document.title,
                                  formatMm(size.height()), formatMm(kMaxReceiptMm)));
    }
    // The width fills the line and the height follows: a narrow page takes paper many times
    // its own length.
    const double paperMm = size.height() * dots / size.width() / kReceiptDpi * 25.4;
    if (!(paperMm <= kMaxReceiptMm)) {
        throw PrintError(QStringLiteral("Page %1 of \"%2\" is %3 mm wide and %4 mm long and "
                                        "would take %5 mm of paper; a receipt can be at most "
                                        "%6 mm, so it cannot be printed.")
                             .arg(QString::number(index + 1), document.title,
                                  formatMm(size.width()), formatMm(size.height()),
                                  formatMm(paperMm), formatMm(kMaxReceiptMm)));
    }
    return size;
}

// The bytes on their way to the sink.
class Output
{
public:
    explicit Output(const std::function<void(QByteArrayView)>& sink) : m_sink(sink) {}

    void append(QByteArrayView bytes)
    {
        m_buffer.append(bytes);
        if (m_buffer.size() >= kChunk)
            flush();
    }
    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        m_sink(m_buffer);
        m_buffer.clear();
    }

private:
    const std::function<void(QByteArrayView)>& m_sink;
    QByteArray m_buffer;
};

// One GS v 0 command: rows of widthBytes bytes each, most significant bit leftmost.
void appendRaster(Output& out, int widthBytes, int rows, const char* bits)
{
    const char header[] = {GS,
                           'v',
                           '0',
                           0,
                           char(widthBytes & 0xff),
                           char(widthBytes >> 8),
                           char(rows & 0xff),
                           char(rows >> 8)};
    out.append(QByteArrayView(header, sizeof header));
    out.append(QByteArrayView(bits, qsizetype(widthBytes) * rows));
}

void appendBlankRows(Output& out, int widthBytes, int rows)
{
    const QByteArray blank(qsizetype(widthBytes) * std::min(rows, kEscPosBandRows), '\0');
    for (int left = rows; left > 0; left -= kEscPosBandRows)
        appendRaster(out, widthBytes, std::min(left, kEscPosBandRows), blank.constData());
}

// One page turned into raster bands, top to bottom. Paper that only follows the last ink
// of the page is never sent.
class PageRaster
{
public:
    PageRaster(const PrintDocument& document, int index, int dots, Output& out)
        : m_document(document), m_index(index), m_dots(dots), m_widthBytes((dots + 7) / 8),
          m_out(out)
    {
        const QSizeF size = receiptPageSize(document, index, dots);
        m_widthMm = size.width();
        m_dotsPerMm = dots / size.width();
        m_rows = std::max(1, int(std::ceil(size.height() * m_dotsPerMm - 1e-6)));
        // The page is drawn as on a 203 dpi head, then scaled so its width fills the line.
        m_scale = dots / (size.width() / 25.4 * kReceiptDpi);
        m_error.assign(2 * std::size_t(dots + 2), 0);
    }

    // Sends the page; returns whether it had any ink.
    bool send()
    {
        bool inked = false;
        for (int top = 0; top < m_rows; top += kEscPosBandRows) {
            const int rows = std::min(kEscPosBandRows, m_rows - top);
            const QByteArray bits = band(top, rows);
            int last = rows - 1;
            while (last >= 0 && rowBlank(bits, last))
                --last;
            if (last < 0) {
                m_pendingBlank += rows;
                continue;
            }
            appendBlankRows(m_out, m_widthBytes, m_pendingBlank);
            appendRaster(m_out, m_widthBytes, last + 1, bits.constData());
            m_pendingBlank = rows - 1 - last;
            inked = true;
        }
        return inked;
    }

private:
    bool rowBlank(const QByteArray& bits, int row) const
    {
        const char* begin = bits.constData() + qsizetype(row) * m_widthBytes;
        return std::all_of(begin, begin + m_widthBytes, [](char byte) { return byte == 0; });
    }

    // The layer of the page in rows [top, top + rows) as an image; false when the layer
    // drew nothing there.
    bool drawLayer(QImage& image, int top, int rows, PrintDocument::Layer layer) const
    {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(m_scale, m_scale);
        painter.translate(0, -top / m_scale);
        const QRectF area(0, top / m_dotsPerMm, m_widthMm, rows / m_dotsPerMm);
        if (m_document.paintArea)
            return m_document.paintArea(painter, m_index, layer, area);
        if (layer == PrintDocument::Layer::Pictures)
            return false;
        painter.setClipRect(QRectF(0, top / m_scale, m_dots / m_scale, rows / m_scale));
        m_document.paintPage(painter, m_index);
        return true;
    }

    QImage blankImage(int rows) const
    {
        QImage image(m_dots, rows, QImage::Format_RGB32);
        const int dotsPerMeter = qRound(kReceiptDpi / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }

    QByteArray band(int top, int rows)
    {
        QByteArray bits(qsizetype(m_widthBytes) * rows, '\0');
        QImage marks = blankImage(rows);
        drawLayer(marks, top, rows, PrintDocument::Layer::Marks);
        QImage pictures = blankImage(rows);
        const bool withPictures = drawLayer(pictures, top, rows, PrintDocument::Layer::Pictures);
        if (!withPictures)
            std::fill(m_error.begin(), m_error.end(), 0);
        for (int y = 0; y < rows; ++y) {
            uchar* row = reinterpret_cast<uchar*>(bits.data()) + qsizetype(y) * m_widthBytes;
            const auto* markLine = reinterpret_cast<const QRgb*>(marks.constScanLine(y));
            for (int x = 0; x < m_dots; ++x) {
                if (qGray(markLine[x]) < kInkThreshold)
                    row[x >> 3] |= uchar(0x80 >> (x & 7));
            }
            if (withPictures)
                diffuse(reinterpret_cast<const QRgb*>(pictures.constScanLine(y)), row);
        }
        return bits;
    }

    // Floyd–Steinberg: each grey dot becomes black or white, its error passed on to the dots
    // right of it and below it (also into the next band).
    void diffuse(const QRgb* line, uchar* row)
    {
        int* current = m_error.data();
        int* next = m_error.data() + m_dots + 2;
        for (int x = 0; x < m_dots; ++x) {
            const int wanted = qGray(line[x]) * 16 + current[x + 1];
            const int printed = wanted < 128 * 16 ? 0 : 255 * 16;
            const int error = wanted - printed;
            if (printed == 0)
                row[x >> 3] |= uchar(0x80 >> (x & 7));
            current[x + 2] += error * 7 / 16;
            next[x] += error * 3 / 16;
            next[x + 1] += error * 5 / 16;
            next[x + 2] += error / 16;
        }
        std::copy(next, next + m_dots + 2, current);
        std::fill(next, next + m_dots + 2, 0);
    }

    const PrintDocument& m_document;
    int m_index;
    int m_dots;
    int m_widthBytes;
    Output& m_out;
    double m_widthMm = 0;
    double m_dotsPerMm = 0;
    double m_scale = 1;
    int m_rows = 0;
    int m_pendingBlank = 0;
    // Two rows of diffusion error (the current row, the next), in 1/16 grey steps.
    std::vector<int> m_error;
};

} // namespace

void checkEscPos(const PrintDocument& document, const QList<int>& pages,
                 const EscPosOptions& options)
{
    if (pages.isEmpty())
        throw PrintError(QStringLiteral("\"%1\" has no page to print.").arg(document.title));
    if (!document.paintPage && !document.paintArea) {
        throw PrintError(
            QStringLiteral("\"%1\" has nothing to paint its pages with.").arg(document.title));
    }
    if (options.dotsPerLine < 8 || options.dotsPerLine > 4096) {
        throw PrintError(QStringLiteral("A receipt printer of %1 dots per line cannot be printed "
                                        "on; it must be between 8 and 4096.")
                             .arg(options.dotsPerLine));
    }
    for (int page : pages)
        receiptPageSize(document, page, options.dotsPerLine);
}

void writeEscPos(const PrintDocument& document, const QList<int>& pages,
                 const EscPosOptions& options, const std::function<void(QByteArrayView)>& sink)
{
    // Every page is checked before a byte goes out.
    checkEscPos(document, pages, options);
    Output out(sink);
    const char init[] = {ESC, '@'};
    out.append(QByteArrayView(init, sizeof init));
    const int widthBytes = (options.dotsPerLine + 7) / 8;
    const int gapRows = qRound(kPageGapMm * kReceiptDpi / 25.4);
    bool inkBefore = false;
    for (int page : pages) {
        if (inkBefore)
            appendBlankRows(out, widthBytes, gapRows);
        PageRaster raster(document, page, options.dotsPerLine, out);
        inkBefore = raster.send() || inkBefore;
    }
    if (options.cut) {
        // Function B: feed until the last printed line is past the cutter, then a partial cut.
        const char cut[] = {GS, 'V', 66, 0};
        out.append(QByteArrayView(cut, sizeof cut));
    } else {
        // Far enough past the tear bar to tear the ticket off.
        const char feed[] = {ESC, 'd', 4};
        out.append(QByteArrayView(feed, sizeof feed));
    }
    if (options.beep) {
        // Three beeps of 100 ms.
        const char beep[] = {ESC, 'B', 3, 2};
        out.append(QByteArrayView(beep, sizeof beep));
    }
    out.flush();
}

QByteArray escPosBytes(const PrintDocument& document, const QList<int>& pages,
                       const EscPosOptions& options)
{
    QByteArray all;
    writeEscPos(document, pages, options, [&all](QByteArrayView bytes) { all.append(bytes); });
    return all;
}

} // namespace kalvo::report
