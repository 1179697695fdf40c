#pragma once

#include "report/Prepared.h"

#include <QList>
#include <QString>

namespace kalvo::report {

// The height of the line withBanner() puts on top of a page, in millimetres.
inline constexpr double kBannerHeightMm = 7.0;

// The pages with one line of bold text centred above each page's content ("REPRINT", "for
// Kitchen (backup)"): everything on the page moves down by the line and the page grows by
// it, so nothing of the ticket is covered or pushed off the page. No text: the pages as
// they are.
QList<PreparedPage> withBanner(QList<PreparedPage> pages, const QString& text);

} // namespace kalvo::report
