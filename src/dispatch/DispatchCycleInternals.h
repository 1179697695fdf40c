#pragma once

// What both halves of the dispatch cycle use: the cycle's own steps (DispatchCycle.cpp) and
// the steps of one ticket (DispatchCycleTicket.cpp).

#include "common/ActivityLog.h"
#include "common/Errors.h"
#include "dispatch/DispatchCycle.h"
#include "dispatch/ProblemList.h"
#include "server/Replies.h"
#include "server/ServerConnection.h"

#include <QPointer>
#include <QSet>
#include <vector>

namespace kalvo::dispatch {

namespace detail {

inline QString linesText(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

// A line's key as one number, for sets: a backlog of thousands of lines must not cost the
// window's thread a comparison of every line with every other.
inline quint64 packed(const server::LineKey& key)
{
    return (quint64(quint32(key.arinvoiceId)) << 32) | quint32(key.seq);
}

inline QSet<quint64> setOf(const std::vector<server::LineKey>& keys)
{
    QSet<quint64> set;
    set.reserve(qsizetype(keys.size()));
    for (const server::LineKey& k : keys)
        set.insert(packed(k));
    return set;
}

inline server::LineKey keyOf(const server::OrderLine& line)
{
    return {line.arinvoice_id, line.seq};
}

} // namespace detail

template <typename Handler>
void DispatchCycle::send(const QString& sql, std::vector<server::detail::StatementParam> params,
                         Handler handle, bool binary)
{
    m_link.send(
        sql, std::move(params),
        [self = QPointer<DispatchCycle>(this), run = m_run, handle](server::Reply reply) {
            if (!self || self->m_run != run)
                return;
            if (reply.error) {
                self->serverFailed(&*reply.error);
                return;
            }
            try {
                handle(reply.result.get());
            } catch (const std::exception& e) {
                // A reply we cannot read (the sales database's schema changed under us) is as
                // good as none: the cycle ends, and says why.
                qCWarning(lcActivity).noquote() << messageOf(e);
                self->m_problems.report(ProblemList::Subject::Server, QString(), messageOf(e));
                self->serverFailed();
            }
        },
        binary);
}

} // namespace kalvo::dispatch
