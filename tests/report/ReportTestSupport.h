/*
 * masterData and groupHeader pass the common fields through band, then set the one field they add,
 * dataset or condition. stagingFields and stagingRow are a pair matched by position, twelve
 * entries each, so a column added, removed or moved in one needs the same change in the other.
 */
#pragma once

// Builders for report models in tests, and the staging table's fields as the ticket reads them.

#include "report/Dataset.h"
#include "report/Model.h"

namespace kalvo::report::test {

inline ReportObject text(const QString& name, const QString& content, QRectF geometry,
                         bool canGrow = false)
{
    // Whatever is not passed in, such as the font, stays as newDefaultText sets it.
    TextObject t = newDefaultText(content);
    t.canGrow = canGrow;
    // The braces fill members by position, so geometry comes before the content here although the
    // parameters run the other way.
    return ReportObject{name, geometry, t};
}

inline Band band(BandKind kind, const QString& name, double height,
                 QList<ReportObject> objects = {})
{
    // dataset and condition keep their defaults here; the wrappers below set them afterwards.
    Band b;
    b.kind = kind;
    b.name = name;
    b.height = height;
    b.objects = std::move(objects);
    return b;
}

inline Band masterData(const QString& name, double height, const QString& dataset,
                       QList<ReportObject> objects = {})
{
    Band b = band(BandKind::MasterData, name, height, std::move(objects));
    // Must equal the name of a table handed to the renderer, as "OrderItem" does in the designer
    // tests.
    b.dataset = dataset;
    return b;
}

inline Band groupHeader(const QString& name, double height, const QString& condition,
                        QList<ReportObject> objects = {})
{
    Band b = band(BandKind::GroupHeader, name, height, std::move(objects));
    b.condition = condition;
    return b;
}

inline QStringList stagingFields()
{
    // Position is what ties a name to its value: room_no is eleventh, where stagingRow puts room.
    return {QStringLiteral("item_name"),     QStringLiteral("quantity"),
            QStringLiteral("item_type_id"),  QStringLiteral("arinvoice_id"),
            QStringLiteral("invoice_no"),    QStringLiteral("description"),
            QStringLiteral("salesman_name"), QStringLiteral("guest_name"),
            QStringLiteral("guest_address"), QStringLiteral("guest_phone"),
            QStringLiteral("room_no"),       QStringLiteral("guest_no")};
}

// One staged order line; item_type_id stays empty as the staging table leaves it.
inline QVariantList stagingRow(const QString& item, double quantity, int invoiceId,
                               const QString& invoiceNo, const QString& description = {},
                               const QString& guest = QStringLiteral("Guest"),
                               const QString& room = QStringLiteral("101"),
                               const QString& salesman = QStringLiteral("Sales"))
{
    return {item,     quantity, QVariant(), invoiceId, invoiceNo, description,
            salesman, guest,    QString(),  QString(), room,      QStringLiteral("G1")};
}

} // namespace kalvo::report::test
