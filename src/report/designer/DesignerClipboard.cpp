// Cut, copy and paste of the selected objects. The clipboard holds them as a small template
// of one band, so that a copy keeps every property the template format has.

#include "common/ui/MessageBox.h"
#include "report/ReportError.h"
#include "report/TemplateFile.h"
#include "report/designer/DesignScene.h"
#include "report/designer/ReportDesigner.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

namespace kalvo::report::designer {

namespace {

const QString kObjectsMimeType = QStringLiteral("application/x-kalvo-report-objects");

} // namespace

void ReportDesigner::copySelection()
{
    QList<ReportObject> objects;
    for (ItemId id : m_scene->selectedIds()) {
        if (const ReportObject* object = m_document.object(id))
            objects.append(*object);
    }
    if (objects.isEmpty())
        return;
    ReportDefinition holder;
    Page page = newDefaultPage();
    Band band;
    band.name = QStringLiteral("Clipboard");
    band.objects = objects;
    page.bands = {band};
    holder.pages = {page};
    try {
        // Written before the clipboard's data exists: a template that cannot be written
        // leaves nothing behind.
        const QByteArray data = writeTemplate(holder);
        auto* mime = new QMimeData;
        mime->setData(kObjectsMimeType, data);
        QApplication::clipboard()->setMimeData(mime);
    } catch (const ReportError& e) {
        MessageBox::warning(this, tr("Copy"), e.message());
    }
}

void ReportDesigner::cutSelection()
{
    copySelection();
    m_scene->deleteSelection();
}

void ReportDesigner::paste()
{
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasFormat(kObjectsMimeType))
        return;
    QList<ReportObject> objects;
    try {
        const ReportDefinition holder = readTemplate(mime->data(kObjectsMimeType));
        if (holder.pages.isEmpty() || holder.pages[0].bands.isEmpty())
            return;
        objects = holder.pages[0].bands[0].objects;
    } catch (const ReportError&) {
        return; // not ours after all
    }
    // Onto the band of the selection, or the first band of the page.
    ItemId band = 0;
    const QList<ItemId> selected = m_scene->selectedIds();
    if (!selected.isEmpty())
        band = m_document.band(selected.first()) ? selected.first()
                                                 : m_document.bandOf(selected.first());
    if (band == 0)
        band = m_document.bandId(m_scene->pageIndex(), 0);
    if (band == 0)
        return;
    QSet<QString> taken = takenNames(definition());
    for (ReportObject& object : objects) {
        // A copy sits a little off its original and has a name of its own.
        object.geometry.translate(2, 2);
        if (taken.contains(object.name.toLower())) {
            QString base = object.name;
            while (!base.isEmpty() && base.back().isDigit())
                base.chop(1);
            object.name = freeName(base.isEmpty() ? QStringLiteral("Object") : base, taken);
        }
        taken.insert(object.name.toLower());
    }
    m_scene->selectIds(m_document.insertObjects(band, objects));
}

} // namespace kalvo::report::designer
