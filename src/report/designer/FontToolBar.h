#pragma once

#include "report/ReportDocument.h"

#include <QToolBar>

class QAction;
class QActionGroup;
class QComboBox;

namespace kalvo::report::designer {

// Bold, italic, size and alignment of the selected text objects, as a toolbar. It shows
// what the texts share (Bold ticked when all are bold, no size when their sizes differ) and
// sets a value on all of them as one undo step. Other objects in the selection are left
// as they are; without a text selected it is disabled.
class FontToolBar : public QToolBar
{
    Q_OBJECT
public:
    FontToolBar(ReportDocument& document, QWidget* parent = nullptr);

    // The selection the toolbar acts on; the texts among it count.
    void setSelection(const QList<ItemId>& ids);

    QAction* boldAction() const { return m_bold; }
    QAction* italicAction() const { return m_italic; }
    QComboBox* sizeBox() const { return m_size; }
    // Left, centre, right.
    QList<QAction*> alignmentActions() const;

private:
    QList<ItemId> texts() const;
    void refresh();
    void editTexts(const QString& what, const std::function<void(TextObject&)>& change);
    void applySize(const QString& typed);

    ReportDocument& m_document;
    QList<ItemId> m_selection;
    QAction* m_bold = nullptr;
    QAction* m_italic = nullptr;
    QComboBox* m_size = nullptr;
    QActionGroup* m_alignment = nullptr;
    // Set while the toolbar shows the texts' values, which must not be taken as a change.
    bool m_refreshing = false;
};

} // namespace kalvo::report::designer
