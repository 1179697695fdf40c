#pragma once

#include "report/Dataset.h"
#include "server/OrderQuery.h"

#include <QMetaType>
#include <QString>
#include <array>
#include <vector>

namespace kalvo::dispatch {

// One field of the staging table as a ticket template sees it.
struct StagingField
{
    QString name;
    QMetaType::Type type;
    // Largest text in characters (Unicode code points); 0 for numbers.
    int size;
    // Must hold a value when a record is posted.
    bool required;
};

// The staging table (the main window's tblOrderItem): the order lines of one printer's
// ticket, in the order they were read, exposed to the ticket template as "OrderItem". No
// index, no key; records stay in the order they were appended.
class OrderItemTable final : public report::Dataset
{
public:
    // The dataset name templates read it by.
    static inline const QString datasetName = QStringLiteral("OrderItem");

    // The twelve fields, in order, with their types and sizes.
    static const std::array<StagingField, 12>& fields();

    struct Record
    {
        QString item_name;
        double quantity = 0.0;
        // item_type_id is never filled: a template that reads it gets an empty value.
        qint32 arinvoice_id = 0;
        QString invoice_no;
        QString description;
        QString salesman_name;
        QString guest_name;
        QString guest_address;
        QString guest_phone;
        QString room_no;
        QString guest_no;
    };

    // Opening an open table does nothing.
    void open() { m_open = true; }
    bool isOpen() const { return m_open; }

    // Appends and posts one record copied from the order line: texts cut to their field's
    // size, the guest card number as guest_no. Raises when the table is not open.
    void append(const server::OrderLine& line);
    // Deletes every record.
    void clear() { m_records.clear(); }

    // A table of a few made-up lines of one invoice, to lay a ticket out and preview it
    // before any order came in.
    static OrderItemTable samples();
    bool isEmpty() const { return m_records.empty(); }
    const std::vector<Record>& records() const { return m_records; }

    int rowCount() const override { return int(m_records.size()); }
    QStringList fieldNames() const override;
    QVariant value(int row, int field) const override;

private:
    bool m_open = false;
    std::vector<Record> m_records;
};

// The first `characters` Unicode characters of text; a surrogate pair is never split.
QString cutToCharacters(const QString& text, int characters);

} // namespace kalvo::dispatch
