#pragma once

// A small kept ticket for the tests of following, the archive and Recent Tickets: one 80 mm
// page with one line of text.

#include "dispatch/TicketArchive.h"

namespace kalvo::test {

inline dispatch::ArchivedPages ticketPagesWith(const QString& text)
{
    report::PreparedPage page;
    page.sizeMm = QSizeF(80, 40);
    report::PreparedItem item;
    item.kind = report::PreparedItem::Kind::Text;
    item.rect = QRectF(2, 2, 76, 10);
    item.text = text;
    page.items.append(item);
    dispatch::ArchivedPages pages;
    pages.pages = {page};
    pages.options.showDialog = false;
    pages.title = QStringLiteral("Kitchen order");
    return pages;
}

} // namespace kalvo::test
