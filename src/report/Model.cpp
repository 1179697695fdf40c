/*
 * Finds the values of a report model that a template file cannot hold, and provides lookups for
 * band kinds and variables. templateViolations() hands the report to a Checker, which walks down
 * from the report to its pages, their bands and their objects, and returns the violations in that
 * order. Each level first records where it is in the Checker's members and then runs its checks,
 * because add() copies that place into every Violation. bandKindName() and bandKindFromName() read
 * one shared table in opposite directions, and the Checker uses the first to recognise a kind that
 * is not in it.
 */
#include "report/Model.h"

#include <QLocale>
#include <array>

namespace kalvo::report {

namespace {
struct KindName
{
    BandKind kind;
    const char16_t* name;
};
// A kind without a row here has an empty name, which band() reports as a violation, so a new
// BandKind needs a row here as well as a case in bandWords().
constexpr std::array<KindName, 7> kKindNames{{
    {BandKind::ReportTitle, u"reportTitle"},
    {BandKind::PageHeader, u"pageHeader"},
    {BandKind::GroupHeader, u"groupHeader"},
    {BandKind::MasterData, u"masterData"},
    {BandKind::GroupFooter, u"groupFooter"},
    {BandKind::ReportSummary, u"reportSummary"},
    {BandKind::PageFooter, u"pageFooter"},
}};
QString number(double value)
{
    // NaN is the only value that differs from itself; it gets words because its digits would mean
    // nothing to the operator.
    if (value != value)
        return QStringLiteral("not a number");
    // Plain digits for the operator: 20000000, not 2e+07.
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// The unit follows the upper end only: 1 and 500 with "pt" give "1 to 500 pt".
QString range(Bound bound, QStringView unit)
{
    QString text = QStringLiteral("%1 to %2").arg(number(bound.min), number(bound.max));
    if (!unit.isEmpty())
        text += u' ' + unit.toString();
    return text;
}

// NaN stays without a unit, so the text reads "font size not a number" and not "not a number pt".
QString withUnit(double value, QStringView unit)
{
    if (value != value || unit.isEmpty())
        return number(value);
    return number(value) + u' ' + unit.toString();
}

// A thing by its name, or by its place (from 1) when it has none.
QString named(QStringView what, const QString& name, qsizetype index)
{
    if (name.isEmpty())
        return QStringLiteral("%1 %2").arg(what.toString(), QString::number(index + 1));
    // Both texts go into one arg() call, which replaces the markers in a single pass, so a name
    // that itself holds "%1" stays as it is.
    return QStringLiteral("%1 \"%2\"").arg(what.toString(), name);
}

QString bandWords(BandKind kind)
{
    switch (kind) {
    case BandKind::ReportTitle:
        return QStringLiteral("report title band");
    case BandKind::PageHeader:
        return QStringLiteral("page header band");
    case BandKind::GroupHeader:
        return QStringLiteral("group header band");
    case BandKind::MasterData:
        return QStringLiteral("master data band");
    case BandKind::GroupFooter:
        return QStringLiteral("group footer band");
    case BandKind::ReportSummary:
        return QStringLiteral("report summary band");
    case BandKind::PageFooter:
        return QStringLiteral("page footer band");
    }
    // Reached by a value outside the enumerators, for instance one cast from a number; band()
    // reports that kind separately.
    return QStringLiteral("band");
}

QString objectWords(const ReportObject& object)
{
    // The cases follow the order of the alternatives in ReportObject::content, so reordering the
    // variant would give objects the wrong words.
    switch (object.content.index()) {
    case 0:
        return QStringLiteral("text");
    case 1:
        return QStringLiteral("line");
    case 2:
        return QStringLiteral("rectangle");
    default:
        return QStringLiteral("picture");
    }
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Walks a report and collects what a template cannot hold, in file order.
class Checker
{
public:
    // Needs a fresh Checker: m_found and the place indices are not reset here. The report's own
    // values come before the pages, while the indices are still -1; after page() has run they
    // point at the last page visited.
    QList<Violation> check(const ReportDefinition& r)
    {
        m_subject = QStringLiteral("The report");
        text(u"name", u"name", r.name);
        script(r.script);

        const PrintOptions& o = r.printOptions;
        m_subject = QStringLiteral("The print options");
        numberIn(u"printOptions.copies", u"copies", o.copies, bounds::kCopies, {});
        // An enum can hold a number outside its enumerators, hence the casts. An enumerator added
        // after Even would be reported until this limit moves.
        if (int(o.pageSet) < 0 || int(o.pageSet) > int(PrintOptions::PageSet::Even))
            add(u"printOptions.pageSet", QStringLiteral("pages to print %1").arg(int(o.pageSet)),
                QStringLiteral("all, odd or even"));
        text(u"printOptions.pageRange", u"page range", o.pageRange);
        text(u"printOptions.printerName", u"printer name", o.printerName);

        for (qsizetype i = 0; i < r.datasets.size(); ++i) {
            m_subject = capitalised(named(u"dataset", r.datasets[i], i));
            if (r.datasets[i].isEmpty())
                add(u"datasets", QStringLiteral("no name"), QStringLiteral("a name"));
            text(u"datasets", u"name", r.datasets[i]);
        }
        // For the duplicate test below, findVariable() returns the first match. With "Qty" at 0
        // and "qty" at 1, the entry at 1 finds 0 and is reported, while the entry at 0 finds
        // itself and passes. Nameless entries skip that test, as their missing name is already
        // reported.
        for (qsizetype i = 0; i < r.variables.size(); ++i) {
            const Variable& v = r.variables[i];
            m_subject = capitalised(named(u"variable", v.name, i));
            if (v.name.isEmpty())
                add(u"variables", QStringLiteral("no name"), QStringLiteral("a name"));
            text(u"variables", u"name", v.name);
            text(u"variables", u"value", v.expression);
            // The reader keeps the last of two, so a save would lose the first.
            if (!v.name.isEmpty() && findVariable(r.variables, v.name) < i)
                add(u"variables", QStringLiteral("a second variable of this name"),
                    QStringLiteral("one variable per name, letter case aside"));
        }
        for (qsizetype i = 0; i < r.pages.size(); ++i)
            page(r.pages[i], i);
        return m_found;
    }

private:
    void add(QStringView property, const QString& problem, const QString& allowed)
    {
        Violation v;
        v.page = m_page;
        v.band = m_band;
        v.object = m_object;
        v.property = property.toString();
        v.subject = m_subject;
        v.problem = problem;
        v.allowed = allowed;
        m_found.append(v);
    }

    void numberIn(QStringView property, QStringView words, double value, Bound bound,
                  QStringView unit)
    {
        if (!bound.contains(value))
            add(property, words.toString() + u' ' + withUnit(value, unit), range(bound, unit));
    }

    void text(QStringView property, QStringView words, const QString& value)
    {
        if (!templateCanHoldText(value))
            add(property, words.toString() + QStringLiteral(" holds a control character"),
                QStringLiteral("text without control characters"));
    }

    void script(const QString& value)
    {
        if (!templateCanHoldText(value))
            add(u"script", QStringLiteral("the script holds a control character"),
                QStringLiteral("text without control characters"));
    }

    void page(const Page& p, qsizetype index)
    {
        m_page = int(index);
        // The previous page left the indices of its last band and object here; without this reset,
        // violations of the page itself would point at them.
        m_band = m_object = -1;
        // Kept in lower case for the subjects of bands and objects, where it stands in
        // mid-sentence; only the page's own subject is capitalised.
        const QString pageName = named(u"page", p.name, index);
        m_subject = capitalised(pageName);
        text(u"name", u"name", p.name);
        text(u"paper", u"paper name", p.paper);
        if (p.orientation != Orientation::Portrait && p.orientation != Orientation::Landscape)
            add(u"orientation", QStringLiteral("orientation %1").arg(int(p.orientation)),
                QStringLiteral("portrait or landscape"));
        numberIn(u"width", u"width", p.width, bounds::kPageWidth, u"mm");
        // A continuous page's height has a range of its own and is still checked, although the
        // layout ignores it.
        if (p.continuous)
            numberIn(u"height", u"height", p.height, bounds::kContinuousPageHeight, u"mm");
        else
            numberIn(u"height", u"height", p.height, bounds::kPageHeight, u"mm");
        const Margins& m = p.margins;
        numberIn(u"margins.left", u"left margin", m.left, bounds::kMargin, u"mm");
        numberIn(u"margins.top", u"top margin", m.top, bounds::kMargin, u"mm");
        numberIn(u"margins.right", u"right margin", m.right, bounds::kMargin, u"mm");
        numberIn(u"margins.bottom", u"bottom margin", m.bottom, bounds::kMargin, u"mm");
        // Only margins that are each in range are weighed against the page.
        const auto fine = [](double v) { return bounds::kMargin.contains(v); };
        // A sum equal to the width is refused too, since it leaves no room for content: on a page
        // 210 mm wide, margins adding up to 210 are reported and 209 pass. A width out of range
        // has already been reported, so it is not weighed again.
        if (fine(m.left) && fine(m.right) && bounds::kPageWidth.contains(p.width) &&
            m.left + m.right >= p.width)
            add(u"margins",
                QStringLiteral("left and right margins of %1 + %2 mm on a page %3 mm wide")
                    .arg(number(m.left), number(m.right), number(p.width)),
                QStringLiteral("together less than the page's width"));
        // A continuous page is left out, because its height does not limit the content.
        if (!p.continuous && fine(m.top) && fine(m.bottom) &&
            bounds::kPageHeight.contains(p.height) && m.top + m.bottom >= p.height)
            add(u"margins",
                QStringLiteral("top and bottom margins of %1 + %2 mm on a page %3 mm high")
                    .arg(number(m.top), number(m.bottom), number(p.height)),
                QStringLiteral("together less than the page's height"));
        for (qsizetype j = 0; j < p.bands.size(); ++j)
            band(p.bands[j], j, pageName);
    }

    void band(const Band& b, qsizetype index, const QString& pageName)
    {
        m_band = int(index);
        // Clears the index left by the previous band's last object, so that the band's own
        // violations carry -1.
        m_object = -1;
        // A band without a name is told by its kind and its place among all bands of the page, not
        // among those of its kind: a master data band at index 1 is "master data band 2".
        const QString bandName = b.name.isEmpty()
                                     ? QStringLiteral("%1 %2").arg(bandWords(b.kind)).arg(index + 1)
                                     : QStringLiteral("band \"%1\"").arg(b.name);
        const QString where = bandName + QStringLiteral(" on ") + pageName;
        m_subject = capitalised(where);
        if (bandKindName(b.kind).isEmpty())
            add(u"kind", QStringLiteral("kind %1").arg(int(b.kind)),
                QStringLiteral("one of the band kinds"));
        text(u"name", u"name", b.name);
        numberIn(u"height", u"height", b.height, bounds::kBandHeight, u"mm");
        // The condition and the dataset are checked whatever the band's kind, not only where that
        // kind uses them.
        text(u"condition", u"group condition", b.condition);
        text(u"dataset", u"dataset", b.dataset);
        for (qsizetype k = 0; k < b.objects.size(); ++k)
            object(b.objects[k], k, where);
    }

    void object(const ReportObject& o, qsizetype index, const QString& where)
    {
        m_object = int(index);
        // Builds the subject from the inside out, for example: Text "Qty" in band "Line" on page
        // "Page1".
        m_subject =
            capitalised(named(objectWords(o), o.name, index) + QStringLiteral(" in ") + where);
        text(u"name", u"name", o.name);
        numberIn(u"geometry.x", u"left", o.geometry.x(), bounds::kObjectPosition, u"mm");
        numberIn(u"geometry.y", u"top", o.geometry.y(), bounds::kObjectPosition, u"mm");
        numberIn(u"geometry.width", u"width", o.geometry.width(), bounds::kObjectSize, u"mm");
        numberIn(u"geometry.height", u"height", o.geometry.height(), bounds::kObjectSize, u"mm");
        // Only the alternative the object holds has further properties to check; name and geometry
        // above are common to all four.
        if (const auto* t = std::get_if<TextObject>(&o.content)) {
            text(u"text", u"text", t->text);
            text(u"font.family", u"font name", t->font.family);
            numberIn(u"font.pointSize", u"font size", t->font.pointSize, bounds::kFontSize, u"pt");
            if (int(t->hAlign) < 0 || int(t->hAlign) > int(HAlign::Justify))
                add(u"hAlign", QStringLiteral("alignment %1").arg(int(t->hAlign)),
                    QStringLiteral("left, center, right or justify"));
            if (int(t->vAlign) < 0 || int(t->vAlign) > int(VAlign::Bottom))
                add(u"vAlign", QStringLiteral("vertical alignment %1").arg(int(t->vAlign)),
                    QStringLiteral("top, center or bottom"));
            // Checked even when no side of the frame is switched on.
            numberIn(u"frame.width", u"frame width", t->frame.width, bounds::kStrokeWidth, u"mm");
        } else if (const auto* l = std::get_if<LineObject>(&o.content)) {
            numberIn(u"lineWidth", u"line width", l->lineWidth, bounds::kStrokeWidth, u"mm");
        } else if (const auto* r = std::get_if<RectObject>(&o.content)) {
            numberIn(u"lineWidth", u"line width", r->lineWidth, bounds::kStrokeWidth, u"mm");
        } else if (const auto* p = std::get_if<PictureObject>(&o.content)) {
            // Only the size of the encoded data counts here; the picture is not decoded. Exactly
            // the maximum still passes.
            if (p->data.size() > bounds::kMaxPictureBytes)
                add(u"data",
                    QStringLiteral("picture of %1 bytes").arg(QString::number(p->data.size())),
                    QStringLiteral("at most %1 MiB").arg(bounds::kMaxPictureBytes / bounds::kMiB));
        }
    }

    QList<Violation> m_found;
    QString m_subject;
    int m_page = -1;
    int m_band = -1;
    int m_object = -1;
};

} // namespace

QString Violation::message() const
{
    // One arg() call for all three parts, so that a "%2" inside a report's name is not taken for a
    // marker.
    return QStringLiteral("%1: %2; allowed: %3.").arg(subject, problem, allowed);
}

QList<Violation> templateViolations(const ReportDefinition& report)
{
    return Checker().check(report);
}

// Goes through UTF-16 code units, so a character beyond U+FFFF is seen as two surrogates that must
// stand together, high before low. Empty text passes.
bool templateCanHoldText(const QString& s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            // A high surrogate at the very end has no partner, and the length test also keeps s[i
            // + 1] within the text.
            if (i + 1 >= s.size() || !QChar::isLowSurrogate(s[i + 1].unicode()))
                return false;
            // Steps over the low half of the pair; otherwise the next round would take it for a
            // lone surrogate and refuse valid text.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// Everything but the name comes from the member initialisers of Page, so changing those changes
// what a new report gets. The page has no bands yet.
Page newDefaultPage(const QString& name)
{
    Page page;
    page.name = name;
    return page;
}

TextObject newDefaultText(const QString& text)
{
    TextObject t;
    t.text = text;
    return t;
}

QString bandKindName(BandKind kind)
{
    for (const auto& k : kKindNames) {
        if (k.kind == kind)
            return QString::fromUtf16(k.name);
    }
    return {};
}

// Compares exactly, letter case included. On false, *kind is left as it was, so the caller must
// check the result before reading it.
bool bandKindFromName(const QString& name, BandKind* kind)
{
    for (const auto& k : kKindNames) {
        if (name == QString::fromUtf16(k.name)) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

// Returns the first match, or -1 when there is none; the Checker's search for duplicates relies on
// getting the first.
int findVariable(const QList<Variable>& variables, const QString& name)
{
    for (int i = 0; i < variables.size(); ++i) {
        if (variables[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void setVariable(QList<Variable>& variables, const QString& name, const QString& expression)
{
    const int i = findVariable(variables, name);
    // An existing variable keeps its place and its spelling: setting "QTY" where "Qty" exists
    // changes only the expression of "Qty". A new name goes to the end.
    if (i >= 0)
        variables[i].expression = expression;
    else
        variables.append({name, expression});
}

} // namespace kalvo::report
