#pragma once

#include <QList>
#include <QStringList>
#include <QVariant>

namespace kalvo::report {

// A table a report reads: rows in order, named fields. The staging table implements it; the
// engine only reads, and only while it prepares.
class Dataset
{
public:
    virtual ~Dataset() = default;
    virtual int rowCount() const = 0;
    virtual QStringList fieldNames() const = 0;
    // An empty (null) QVariant stands for an empty field.
    virtual QVariant value(int row, int field) const = 0;
};

// A dataset held in memory, for previews and tests.
class MemoryDataset : public Dataset
{
public:
    explicit MemoryDataset(QStringList fieldNames = {}) : m_fields(std::move(fieldNames)) {}

    void setFieldNames(const QStringList& names) { m_fields = names; }
    // Values in field order; a short row reads as empty fields.
    void appendRow(const QVariantList& values) { m_rows.append(values); }
    void clear() { m_rows.clear(); }

    int rowCount() const override { return int(m_rows.size()); }
    QStringList fieldNames() const override { return m_fields; }
    QVariant value(int row, int field) const override
    {
        if (row < 0 || row >= m_rows.size() || field < 0 || field >= m_rows[row].size())
            return {};
        return m_rows[row][field];
    }

private:
    QStringList m_fields;
    QList<QVariantList> m_rows;
};

} // namespace kalvo::report
