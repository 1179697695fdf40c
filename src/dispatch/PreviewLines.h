#pragma once

#include "report/worker/WorkerProtocol.h"

#include <QList>
#include <optional>

namespace kalvo::dispatch {

class OrderItemTable;

// The order lines a template is previewed with: those of the ticket printed last (kept when
// it prints); before any ticket, what the staging table holds; before any order at all, a few
// made-up lines, and isSample() says so.
class PreviewLines
{
public:
    explicit PreviewLines(const OrderItemTable& staging) : m_staging(staging) {}

    // The staging table holds the lines of a ticket just printed: they are kept.
    void keepLastTicket();
    QList<report::worker::Table> tables() const;
    bool isSample() const;

private:
    const OrderItemTable& m_staging;
    std::optional<report::worker::Table> m_lastTicket;
};

} // namespace kalvo::dispatch
