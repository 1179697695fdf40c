#pragma once

#include "report/Model.h"
#include "report/worker/WorkerProtocol.h"

#include <QTreeWidget>

namespace kalvo::report::designer {

// What a report can print, to drag onto the page: the fields of its datasets (and of those
// it could use), its variables and the built-in values. Each entry carries the expression
// of the text it becomes ("[OrderItem.item_name]", "[PrintTime]", "[Page]"), which dragging
// it out of the tree carries.
class DataTree : public QTreeWidget
{
    Q_OBJECT
public:
    DataTree();

    // Lists the report's datasets, then the other tables given, with their fields.
    void refresh(const ReportDefinition& report, const QList<worker::Table>& tables);

    // The expression an entry stands for; empty for a heading.
    static QString expressionOf(const QTreeWidgetItem* item);

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
};

} // namespace kalvo::report::designer
