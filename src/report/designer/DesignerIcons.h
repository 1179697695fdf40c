#pragma once

#include <QIcon>

namespace kalvo::report::designer {

// The designer's toolbar pictures, drawn here so that they look the same on every desktop
// and need no image files: the grid, the alignments of the selection, distribution and
// size, and the text alignments.
enum class DesignerIcon {
    Grid,
    AlignLeft,
    AlignRight,
    AlignTop,
    AlignBottom,
    CentreHorizontally,
    CentreVertically,
    DistributeHorizontally,
    DistributeVertically,
    SameWidth,
    SameHeight,
    Bold,
    Italic,
    TextLeft,
    TextCentre,
    TextRight,
};

QIcon designerIcon(DesignerIcon icon);

} // namespace kalvo::report::designer
