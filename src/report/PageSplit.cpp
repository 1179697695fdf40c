#include "report/PageSplit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalvo::report {

namespace {

// Positions closer than this are the same position (the layout adds up doubles).
constexpr double kEpsilon = 1e-6;

// A piece shorter than this is no use: margins that leave less room are dropped.
constexpr double kShortestPieceMm = 1.0;

double topOf(const PreparedItem& item)
{
    // A line's rect runs from one end to the other and may point upwards.
    return std::min(item.rect.top(), item.rect.bottom());
}

// Where the pieces of a page start, in the page's coordinates: 0 and each cut.
QList<double> cutsOf(const PreparedPage& page, double maxLength, double top, double bottom,
                     double contentEnd)
{
    QList<double> boundaries;
    QList<double> groupTops;
    for (const PreparedBand& band : page.bands) {
        boundaries << band.top << band.top + band.height;
        if (band.kind == BandKind::GroupHeader)
            groupTops << band.top;
    }
    std::sort(boundaries.begin(), boundaries.end(), std::greater<>());
    std::sort(groupTops.begin(), groupTops.end(), std::greater<>());

    QList<double> starts{0.0};
    double start = 0;
    bool first = true;
    for (;;) {
        // The first piece holds the top margin where the page has it; each later piece gets
        // one of its own above its content.
        const double contentStart = first ? top : start;
        const double end = first ? maxLength - bottom : start + maxLength - bottom - top;
        if (contentEnd <= end + kEpsilon)
            break;
        double cut = -1;
        const double groupFrom = contentStart + kGroupCutFrom * (end - contentStart);
        for (double y : groupTops) {
            if (y <= end + kEpsilon && y >= groupFrom - kEpsilon && y > contentStart + kEpsilon) {
                cut = y;
                break;
            }
        }
        if (cut < 0) {
            for (double y : boundaries) {
                if (y <= end + kEpsilon && y > contentStart + kEpsilon) {
                    cut = y;
                    break;
                }
            }
        }
        // No band ends within the piece: one band is longer than a whole piece.
        if (cut < 0)
            cut = end;
        starts << cut;
        start = cut;
        first = false;
    }
    return starts;
}

QList<PreparedPage> split(const PreparedPage& page, double maxLength)
{
    // The margins as the layout left them: above the first band, below the last one.
    double top = 0;
    double contentEnd = page.sizeMm.height();
    if (!page.bands.isEmpty()) {
        top = std::numeric_limits<double>::infinity();
        contentEnd = 0;
        for (const PreparedBand& band : page.bands) {
            top = std::min(top, band.top);
            contentEnd = std::max(contentEnd, band.top + band.height);
        }
        top = std::max(0.0, top);
    }
    double bottom = std::max(0.0, page.sizeMm.height() - contentEnd);
    if (maxLength - top - bottom < kShortestPieceMm) {
        top = 0;
        bottom = 0;
        contentEnd = page.sizeMm.height();
    }

    const QList<double> starts = cutsOf(page, maxLength, top, bottom, contentEnd);
    const qsizetype count = starts.size();
    // Piece i holds [starts[i], starts[i + 1]) of the page; the last one runs to its end.
    const auto pieceAt = [&](double y) {
        qsizetype i = 0;
        while (i + 1 < count && y >= starts[i + 1] - kEpsilon)
            ++i;
        return i;
    };
    const auto shiftOf = [&](qsizetype i) { return i == 0 ? 0.0 : top - starts[i]; };

    QList<PreparedPage> pieces(count);
    for (qsizetype i = 0; i < count; ++i) {
        const double end = i + 1 < count ? starts[i + 1] : contentEnd;
        const double length = i == 0 ? end : top + end - starts[i];
        pieces[i].sizeMm = QSizeF(page.sizeMm.width(), length + bottom);
    }
    for (const PreparedItem& item : page.items) {
        const qsizetype i = pieceAt(topOf(item));
        PreparedItem moved = item;
        moved.rect.translate(0, shiftOf(i));
        pieces[i].items.append(std::move(moved));
    }
    for (const PreparedBand& band : page.bands) {
        const double bandEnd = band.top + band.height;
        const qsizetype firstPiece = pieceAt(band.top);
        for (qsizetype i = firstPiece; i < count; ++i) {
            const double from = std::max(band.top, starts[i]);
            const double to = i + 1 < count ? std::min(bandEnd, starts[i + 1]) : bandEnd;
            if (i > firstPiece && to <= from + kEpsilon)
                break;
            PreparedBand part = band;
            part.top = from + shiftOf(i);
            part.height = std::max(0.0, to - from);
            pieces[i].bands.append(part);
        }
    }
    return pieces;
}

} // namespace

QList<PreparedPage> splitLongPages(const QList<PreparedPage>& pages, double maxLengthMm)
{
    if (!(maxLengthMm > 0) || !std::isfinite(maxLengthMm))
        return pages;
    QList<PreparedPage> out;
    out.reserve(pages.size());
    for (const PreparedPage& page : pages) {
        if (page.sizeMm.height() <= maxLengthMm + kEpsilon)
            out.append(page);
        else
            out += split(page, maxLengthMm);
    }
    return out;
}

} // namespace kalvo::report
