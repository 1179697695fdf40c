/*
 * Turns a caught exception into text, preferring an Error's own QString message.
 */
#include "common/Errors.h"

namespace kalvo {

QString messageOf(const std::exception& e)
{
    if (const auto* err = dynamic_cast<const Error*>(&e))
        return err->message();
    return QString::fromUtf8(e.what());
}

} // namespace kalvo
