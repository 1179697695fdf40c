#include "common/ui/Guard.h"

#include "common/ui/MessageBox.h"

namespace kalvo {

void showUnhandled(QWidget* parent, const QString& message)
{
    try {
        MessageBox::error(parent, message);
    } catch (...) {
        // Showing the box itself failed; there is nobody left to tell.
    }
}

} // namespace kalvo
