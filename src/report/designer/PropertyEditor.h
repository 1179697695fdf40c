#pragma once

#include "report/ReportDocument.h"

#include <QHash>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;

namespace kalvo::report::designer {

// The properties of one object, band or page of the document, as a form: geometry in mm,
// text and expressions, font, alignment, word wrap, can-grow and frame of a text; the
// condition and dataset of a band; paper, orientation and margins of a page. Each change is
// one edit of the document when the field is left (or at once for boxes and lists). What
// the template could not hold is said in red beside the property and under the form.
//
// With several objects it shows what they have in common (the geometry; the text
// properties when all are texts, and so on), a value they share as it is and one they
// differ in blank; a change applies to all of them as one edit.
class PropertyEditor : public QWidget
{
    Q_OBJECT
public:
    explicit PropertyEditor(ReportDocument& document, QWidget* parent = nullptr);

    // What the form shows: an object, a band or a page; 0 shows nothing.
    void setSubject(ItemId id);
    // The selection: one item as setSubject() shows it; of several, the objects (bands
    // among them are left out).
    void setSubjects(const QList<ItemId>& ids);
    // The one item shown; 0 when none, or several objects.
    ItemId subject() const { return m_subjects.size() == 1 ? m_subjects.first() : 0; }
    QList<ItemId> subjects() const { return m_subjects; }

    // The editor of a property by the model's member name ("font.pointSize",
    // "geometry.x", "text", "height", "margins.top", ...), for tests and for focusing
    // the property a violation names.
    QWidget* editorFor(const QString& property) const { return m_editors.value(property); }

private:
    // Wider than what a template may hold, so that a value out of bounds can be typed and is
    // then named, instead of being silently clipped.
    static constexpr double kEntryLimit = 100000.0;

    void rebuild();
    void showViolations();
    void addRow(const QString& label, const QString& property, QWidget* editor);
    // Editors that show a value the subjects share, or nothing when they differ, and call
    // apply with what the operator sets.
    QDoubleSpinBox* addNumber(const QString& label, const QString& property,
                              std::optional<double> value, double min, double max,
                              const QString& suffix, int decimals,
                              const std::function<void(double)>& apply);
    QCheckBox* addCheck(const QString& label, const QString& property, std::optional<bool> value,
                        const std::function<void(bool)>& apply);
    // A tick box for a yes/no property of the text subjects; member gives the property of a
    // text, to read and to set.
    template <class Member>
    void addTextCheck(const QList<const TextObject*>& texts, const QString& label,
                      const QString& property, Member member);
    QComboBox* addChoice(const QString& label, const QString& property, const QStringList& items,
                         std::optional<int> value, const std::function<void(int)>& apply);
    // One edit of the band or page subject: change applied to a copy of current and written
    // with set.
    template <class T>
    void edit(const T* current, const QString& what, const std::function<void(T&)>& change,
              void (ReportDocument::*set)(ItemId, const T&, const QString&));
    // One edit of every object subject.
    void editObjects(const QString& what, const std::function<void(ReportObject&)>& change);
    void editTexts(const QString& what, const std::function<void(TextObject&)>& change);
    void editBand(const QString& what, const std::function<void(Band&)>& change);
    void editPage(const QString& what, const std::function<void(Page&)>& change);
    void buildObjects(const QList<const ReportObject*>& objects);
    void buildGeometry(const QList<const ReportObject*>& objects);
    void buildText(const QList<const TextObject*>& texts);
    void buildTextLayout(const QList<const TextObject*>& texts);
    void buildShape(const QList<const ReportObject*>& objects);
    void buildPicture(const QList<const ReportObject*>& objects);
    // PropertyEditorBandPage.cpp
    void buildBand(const Band& band);
    void buildPage(const Page& page);

    ReportDocument& m_document;
    QList<ItemId> m_subjects;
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
