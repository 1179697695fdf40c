#pragma once

// Reading the PWG raster a driverless printer is sent: the page headers (size in dots,
// resolution, colour space) and where the ink is on each page. The fixture's emulated
// printers keep every document they receive; tests read those back with this.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QtEndian>
#include <cstring>

namespace kalvo::test {

struct RasterPage
{
    int width = 0;  // dots
    int height = 0; // dots (lines)
    int xDpi = 0;
    int yDpi = 0;
    int bitsPerPixel = 0;
    int colorSpace = 0;   // cups_cspace_t
    QString pageSizeName; // what the filters called the paper, e.g. "A4"
    QRect ink;            // in dots from the top-left corner; null on a blank page

    double widthMm() const { return width * 25.4 / xDpi; }
    double heightMm() const { return height * 25.4 / yDpi; }
    // The ink's bounding box in millimetres from the page's top-left corner.
    QRectF inkMm() const
    {
        if (ink.isNull())
            return {};
        return QRectF(ink.left() * 25.4 / xDpi, ink.top() * 25.4 / yDpi,
                      ink.width() * 25.4 / xDpi, ink.height() * 25.4 / yDpi);
    }
};

namespace detail {

// Offsets into the 1796-byte page header (all numbers big-endian).
inline constexpr int kHeaderSize = 1796;
inline constexpr int kHwResolution = 276;
inline constexpr int kWidth = 372;
inline constexpr int kHeight = 376;
inline constexpr int kBitsPerColor = 384;
inline constexpr int kBitsPerPixel = 388;
inline constexpr int kBytesPerLine = 392;
inline constexpr int kColorSpace = 400;
inline constexpr int kPageSizeName = 1732;

inline quint32 word(const char* header, int offset)
{
    return qFromBigEndian<quint32>(header + offset);
}

// Whether the pixel at index x of a line is ink (anything darker than mid-grey).
inline bool isInk(const uchar* line, int x, int bitsPerPixel, int bitsPerColor, int colorSpace)
{
    enum : int { W = 0, Rgb = 1, K = 3, Cmyk = 6, Sw = 18, Srgb = 19, AdobeRgb = 20 };
    if (bitsPerPixel == 1) {
        const bool set = line[x / 8] & (0x80 >> (x % 8));
        return colorSpace == K ? set : !set;
    }
    const int bytes = bitsPerPixel / 8;
    const int step = bitsPerColor / 8; // 1 or 2; the high byte comes first
    const uchar* pixel = line + qsizetype(x) * bytes;
    switch (colorSpace) {
    case W:
    case Sw:
        return pixel[0] < 128;
    case K:
        return pixel[0] >= 128;
    case Rgb:
    case Srgb:
    case AdobeRgb:
        return (pixel[0] + pixel[step] + pixel[2 * step]) < 3 * 128;
    case Cmyk:
        for (int c = 0; c < 4; ++c) {
            if (pixel[c * step] >= 128)
                return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace detail

// Every page of a PWG raster document. On a damaged document returns what was read and sets
// *error (when given) to what was wrong.
inline QList<RasterPage> readPwgRaster(const QByteArray& data, QString* error = nullptr)
{
    using namespace detail;
    QList<RasterPage> pages;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return pages;
    };
    if (!data.startsWith("RaS2"))
        return fail(QStringLiteral("not PWG raster (no RaS2 at the start)"));
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    qsizetype pos = 4;
    while (pos < data.size()) {
        if (data.size() - pos < kHeaderSize)
            return fail(QStringLiteral("page %1: header cut short").arg(pages.size() + 1));
        const char* header = data.constData() + pos;
        pos += kHeaderSize;
        RasterPage page;
        page.xDpi = int(word(header, kHwResolution));
        page.yDpi = int(word(header, kHwResolution + 4));
        page.width = int(word(header, kWidth));
        page.height = int(word(header, kHeight));
        page.bitsPerPixel = int(word(header, kBitsPerPixel));
        page.colorSpace = int(word(header, kColorSpace));
        const int bitsPerColor = int(word(header, kBitsPerColor));
        const int bytesPerLine = int(word(header, kBytesPerLine));
        page.pageSizeName = QString::fromLatin1(header + kPageSizeName,
                                                int(qstrnlen(header + kPageSizeName, 64)));
        const int unit = qMax(1, page.bitsPerPixel / 8);
        if (page.xDpi <= 0 || page.yDpi <= 0 || page.width <= 0 || page.height <= 0 ||
            bytesPerLine < (qsizetype(page.width) * page.bitsPerPixel + 7) / 8 ||
            bytesPerLine % unit != 0)
            return fail(QStringLiteral("page %1: implausible header").arg(pages.size() + 1));

        // Each group of identical lines: a repeat count, then runs of pixels. A run byte n
        // below 128 repeats the next pixel n + 1 times; from 128 on, 257 - n pixels follow
        // as they are.
        QByteArray line(bytesPerLine, Qt::Uninitialized);
        auto* out = reinterpret_cast<uchar*>(line.data());
        int minX = page.width, maxX = -1, minY = -1, maxY = -1;
        for (int y = 0; y < page.height;) {
            if (pos >= data.size())
                return fail(QStringLiteral("page %1: data ends at line %2")
                                .arg(pages.size() + 1)
                                .arg(y));
            const int repeat = bytes[pos++] + 1;
            for (int filled = 0; filled < bytesPerLine;) {
                if (pos >= data.size())
                    return fail(QStringLiteral("page %1: line %2 cut short")
                                    .arg(pages.size() + 1)
                                    .arg(y));
                const int n = bytes[pos++];
                const int in = n < 128 ? unit : (257 - n) * unit;
                const int length = n < 128 ? (n + 1) * unit : in;
                if (filled + length > bytesPerLine || pos + in > data.size())
                    return fail(QStringLiteral("page %1: line %2 overruns")
                                    .arg(pages.size() + 1)
                                    .arg(y));
                if (n < 128) {
                    for (int i = 0; i <= n; ++i)
                        memcpy(out + filled + i * unit, bytes + pos, size_t(unit));
                } else {
                    memcpy(out + filled, bytes + pos, size_t(in));
                }
                filled += length;
                pos += in;
            }
            int first = -1, last = -1;
            for (int x = 0; x < page.width; ++x) {
                if (isInk(out, x, page.bitsPerPixel, bitsPerColor, page.colorSpace)) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
            if (first >= 0) {
                minX = qMin(minX, first);
                maxX = qMax(maxX, last);
                if (minY < 0)
                    minY = y;
                maxY = qMin(page.height, y + repeat) - 1;
            }
            y += repeat;
        }
        if (maxX >= 0)
            page.ink = QRect(QPoint(minX, minY), QPoint(maxX, maxY));
        pages.append(page);
    }
    return pages;
}

} // namespace kalvo::test
