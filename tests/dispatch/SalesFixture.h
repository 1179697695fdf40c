#pragma once

// Order lines on the fixture's PostgreSQL, written as the sales program would write them, and
// read back: which lines are marked printed, and how often each was marked.

#include "PgTestServer.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kalvo::test {

class SalesFixture
{
public:
    SalesFixture(const PgTestServer& server, QString database)
        : m_server(server), m_db(std::move(database))
    {
        // Every row the mark statement changes is recorded, in order, so a test sees how often
        // and in which order lines were marked; a rolled-back mark leaves no record.
        m_server.exec(m_db, QStringLiteral(R"(
            create table mark_log (n serial primary key, arinvoice_id integer, seq smallint);
            create function log_mark() returns trigger language plpgsql security definer as $$
            begin
                insert into mark_log (arinvoice_id, seq) values (new.arinvoice_id, new.seq);
                return new;
            end $$;
            create trigger log_mark after update on arinv_item
                for each row execute function log_mark();
            alter table item alter column item_name type varchar(200);
        )"));
    }

    const QString& database() const { return m_db; }

    void invoice(int id, const QString& number, const QString& room = {},
                 const QString& guestCard = {}, const QString& guest = {})
    {
        int roomId = 0;
        int cardId = 0;
        if (!room.isEmpty()) {
            roomId = id;
            m_server.exec(
                m_db,
                QStringLiteral("insert into room values (%1, %2)").arg(roomId).arg(quoted(room)));
        }
        if (!guestCard.isEmpty()) {
            cardId = id;
            m_server.exec(m_db, QStringLiteral("insert into gcard (gcard_id, card_no, guest_name) "
                                               "values (%1, %2, %3)")
                                    .arg(cardId)
                                    .arg(quoted(guestCard), quoted(guest)));
        }
        m_server.exec(m_db, QStringLiteral("insert into arinv values (%1, %2, %3, %4)")
                                .arg(id)
                                .arg(quoted(number), orNull(roomId), orNull(cardId)));
    }

    // One order line of a new item named `name` with the item type (none: null).
    void line(int invoice, int seq, const QString& name, std::optional<int> itemType,
              double quantity = 1, const QString& description = {})
    {
        const int item = ++m_items;
        m_server.exec(m_db, QStringLiteral("insert into item values (%1, %2, %3)")
                                .arg(item)
                                .arg(quoted(name), itemType ? QString::number(*itemType)
                                                            : QStringLiteral("null")));
        m_server.exec(m_db, QStringLiteral("insert into arinv_item (arinvoice_id, seq, item_id, "
                                           "quantity, description) values (%1, %2, %3, %4, %5)")
                                .arg(invoice)
                                .arg(seq)
                                .arg(item)
                                .arg(quantity)
                                .arg(quoted(description)));
    }

    // Item names of the lines marked printed, by invoice and seq.
    QStringList marked() const
    {
        return m_server.rows(
            m_db, QStringLiteral("select item_name from arinv_item join item using (item_id) "
                                 "where order_printed = 1 order by arinvoice_id, seq"));
    }

    // Item names in the order the mark statement changed them (a name twice: marked twice).
    QStringList markLog() const
    {
        return m_server.rows(
            m_db, QStringLiteral("select item_name from mark_log l join arinv_item a using "
                                 "(arinvoice_id, seq) join item using (item_id) order by n"));
    }

    void reset() const
    {
        m_server.exec(m_db, QStringLiteral("update arinv_item set order_printed = null; "
                                           "truncate mark_log"));
    }

    void clearOrders()
    {
        m_server.exec(m_db, QStringLiteral("truncate arinv_item, arinv, item, room, gcard, "
                                           "mark_log"));
    }

    static QString quoted(QString text)
    {
        return u'\'' + text.replace(u'\'', QStringLiteral("''")) + u'\'';
    }

private:
    static QString orNull(int id) { return id ? QString::number(id) : QStringLiteral("null"); }

    const PgTestServer& m_server;
    QString m_db;
    int m_items = 0;
};

} // namespace kalvo::test
