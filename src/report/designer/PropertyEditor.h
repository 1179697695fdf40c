#pragma once

#include "report/ReportDocument.h"

#include <QHash>
#include <QWidget>
#include <functional>

class QFormLayout;
class QLabel;

namespace kalvo::report::designer {

// The properties of one object, band or page of the document, as a form: geometry in mm,
// text and expressions, font, alignment, word wrap, can-grow and frame of a text; the
// condition and dataset of a band; paper, orientation and margins of a page. Each change is
// one edit of the document when the field is left (or at once for boxes and lists). What
// the template could not hold is said in red beside the property and under the form.
class PropertyEditor : public QWidget
{
    Q_OBJECT
public:
    explicit PropertyEditor(ReportDocument& document, QWidget* parent = nullptr);

    // What the form shows: an object, a band or a page; 0 shows nothing.
    void setSubject(ItemId id);
    ItemId subject() const { return m_subject; }

    // The editor of a property by the model's member name ("font.pointSize",
    // "geometry.x", "text", "height", "margins.top", ...), for tests and for focusing
    // the property a violation names.
    QWidget* editorFor(const QString& property) const { return m_editors.value(property); }

private:
    void rebuild();
    void showViolations();
    void addRow(const QString& label, const QString& property, QWidget* editor);
    // One edit of the subject: change applied to a copy of current and written with set.
    template <class T>
    void edit(const T* current, const QString& what, const std::function<void(T&)>& change,
              void (ReportDocument::*set)(ItemId, const T&, const QString&));
    void editObject(const QString& what, const std::function<void(ReportObject&)>& change);
    void editBand(const QString& what, const std::function<void(Band&)>& change);
    void editPage(const QString& what, const std::function<void(Page&)>& change);
    void buildObject(const ReportObject& object);
    // buildObject's steps: the geometry; a text's content, font and alignment; its flow and
    // frame; a picture. A text's edits and its check boxes go through the two helpers.
    void buildGeometry(const QRectF& geometry);
    void buildText(const TextObject& text);
    void buildTextFrame(const TextObject& text);
    void buildPicture(const PictureObject& picture);
    void editText(const QString& what, const std::function<void(TextObject&)>& change);
    void addTextCheck(const QString& label, const QString& property, bool value,
                      const std::function<void(TextObject&, bool)>& apply);
    void buildBand(const Band& band);
    void buildPage(const Page& page);

    ReportDocument& m_document;
    ItemId m_subject = 0;
    QFormLayout* m_form = nullptr;
    QLabel* m_problems = nullptr;
    QHash<QString, QWidget*> m_editors;
    QHash<QString, QLabel*> m_labels;
    // Set while the form writes to the document, so that its own edit does not rebuild it.
    bool m_writing = false;
    // Set while the form is taken down and built again: a field that goes while it is being
    // typed in says so as it loses the focus, and that must not land on the next subject or
    // amid the undo step that rebuilt the form.
    bool m_rebuilding = false;
};

} // namespace kalvo::report::designer
