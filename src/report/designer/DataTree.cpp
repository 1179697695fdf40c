/*
 * Fills the tree of things a report can print and packs a dragged entry for dropping. Filling it
 * stores an expression under Qt::UserRole on the leaf entries only; a drag reads it back from
 * there, and DesignScene's drop handlers look for it under the same MIME type.
 */
#include "report/designer/DataTree.h"

#include "report/designer/DesignScene.h"

#include <QMimeData>

namespace kalvo::report::designer {

DataTree::DataTree()
{
    setHeaderHidden(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setObjectName(QStringLiteral("DataTree"));
}

QString DataTree::expressionOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

QMimeData* DataTree::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    // With a null result Qt starts no drag, which is how the headings, having no expression, stay
    // in place.
    if (items.isEmpty())
        return nullptr;
    const QString expression = expressionOf(items.first());
    if (expression.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    mime->setData(kExpressionMimeType, expression.toUtf8());
    mime->setText(expression);
    return mime;
}

void DataTree::refresh(const ReportDefinition& report, const QList<worker::Table>& tables)
{
    clear();
    // The datasets the report uses, and those it could use.
    QStringList names = report.datasets;
    // Names are compared without regard to case, and the report's spelling wins. With the dataset
    // "Orders" and the tables "orders" and "Rooms", the headings are Orders and Rooms, and a field
    // no becomes "[Orders.no]".
    for (const worker::Table& table : tables) {
        if (!names.contains(table.name, Qt::CaseInsensitive))
            names.append(table.name);
    }
    for (const QString& name : names) {
        auto* dataset = new QTreeWidgetItem(this, {name});
        // A dataset that matches none of the tables keeps its heading, with no fields below it.
        for (const worker::Table& table : tables) {
            if (table.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            for (const QString& field : table.fields) {
                auto* item = new QTreeWidgetItem(dataset, {field});
                item->setData(0, Qt::UserRole, QStringLiteral("[%1.%2]").arg(name, field));
            }
        }
        dataset->setExpanded(true);
    }
    auto* variables = new QTreeWidgetItem(this, {tr("Variables")});
    for (const Variable& v : report.variables) {
        auto* item = new QTreeWidgetItem(variables, {v.name});
        item->setData(0, Qt::UserRole, QStringLiteral("[%1]").arg(v.name));
    }
    variables->setExpanded(true);
    auto* system = new QTreeWidgetItem(this, {tr("System")});
    // These names go into the expressions as they stand, so unlike the headings they are not
    // translated.
    for (const char* name : {"Date", "Time", "Page", "TotalPages", "Line"}) {
        auto* item = new QTreeWidgetItem(system, {QString::fromLatin1(name)});
        item->setData(0, Qt::UserRole, QStringLiteral("[%1]").arg(QLatin1String(name)));
    }
    system->setExpanded(true);
}

} // namespace kalvo::report::designer
