#pragma once

#include <QtGlobal>

namespace kalvo::report {

// A closed range of values. NaN is in no range.
struct Bound
{
    double min;
    double max;

    constexpr bool contains(double value) const { return value >= min && value <= max; }
};

// What a template may hold. The template reader refuses a file beyond these and the writer a
// model beyond them (templateViolations() in Model.h names each value that is), so that a
// template that was saved always loads again. Defined here once for both. Lengths are
// millimetres, font sizes points.
namespace bounds {

// Keeps a hostile or mistyped file from asking for a kilometre of paper.
inline constexpr double kMaxLength = 10000.0;

inline constexpr Bound kPageWidth{1.0, kMaxLength};
inline constexpr Bound kPageHeight{1.0, kMaxLength};
// A continuous page's height is not used (the page is as long as its content), so 0 is
// allowed there.
inline constexpr Bound kContinuousPageHeight{0.0, kMaxLength};
// Each margin on its own; together a page's left and right margins must also leave room
// (less than the width), and so must its top and bottom ones on a page that is not
// continuous.
inline constexpr Bound kMargin{0.0, kMaxLength};
inline constexpr Bound kBandHeight{0.0, kMaxLength};
inline constexpr Bound kObjectPosition{-kMaxLength, kMaxLength};
inline constexpr Bound kObjectSize{0.0, kMaxLength};
// Line widths of lines, rectangles and text frames.
inline constexpr Bound kStrokeWidth{0.0, 100.0};
// Below 1 pt a text is a smudge no kitchen can read; above 500 pt one letter outgrows a page.
inline constexpr Bound kFontSize{1.0, 500.0};
inline constexpr Bound kCopies{1.0, 999.0};

inline constexpr qint64 kMiB = 1024 * 1024;
// One picture's encoded file (a logo is tens of kilobytes).
inline constexpr qint64 kMaxPictureBytes = 4 * kMiB;
// A whole template file. The reader never reads more than this; the writer refuses a model
// whose file would be larger.
inline constexpr qint64 kMaxTemplateFileBytes = 16 * kMiB;

} // namespace bounds
} // namespace kalvo::report
