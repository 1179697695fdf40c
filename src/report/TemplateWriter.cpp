/*
 * Turns a report definition into the XML bytes of a template and refuses a report the format
 * cannot hold. The definition is first tested as a whole, then a single-use writer walks it depth
 * first, from the report's own settings through pages and bands down to the objects, and the
 * finished size is tested last. Strings are checked for characters a template cannot store just
 * before they are written, so a failure can also come halfway through. The refusals raised here
 * are ReportErrors of one kind, and the half-written bytes are dropped with the writer.
 */
#include "report/ReportError.h"
#include "report/TemplateFile.h"
#include "report/TemplateFileInternals.h"

#include <QBuffer>
#include <QLocale>
#include <QXmlStreamWriter>

namespace kalvo::report {

namespace {

// An instance serves one write() call: m_xml keeps a pointer to a buffer that lives only inside
// that call. QXmlStreamWriter takes attributes only directly after writeStartElement(), so in each
// element the attributes must come before its text and child elements. Keep that order when adding
// to the format.
class Writer
{
public:
    QByteArray write(const ReportDefinition& r)
    {
        QBuffer buffer(&m_out);
        buffer.open(QIODevice::WriteOnly);
        m_xml.setDevice(&buffer);
        m_xml.setAutoFormatting(true);
        m_xml.setAutoFormattingIndent(2);
        m_xml.writeStartDocument();
        m_xml.writeStartElement(QStringLiteral("kalvoReport"));
        m_xml.writeAttribute(QStringLiteral("version"), QString::number(kTemplateVersion));
        attr(u"name", r.name);

        const PrintOptions& o = r.printOptions;
        m_xml.writeStartElement(QStringLiteral("printOptions"));
        m_xml.writeAttribute(QStringLiteral("copies"), QString::number(o.copies));
        flag(u"collate", o.collate);
        attr(u"pageRange", o.pageRange);
        // Indexed by the value of pageSet, so the entries must stand in the order of its
        // enumerators: a value of 1 is written as "odd". A new enumerator needs an entry here too.
        static const char16_t* sets[] = {u"all", u"odd", u"even"};
        attr(u"pageSet", QString::fromUtf16(sets[int(o.pageSet)]));
        flag(u"reverse", o.reverse);
        flag(u"showDialog", o.showDialog);
        attr(u"printer", o.printerName);
        m_xml.writeEndElement();

        m_xml.writeStartElement(QStringLiteral("datasets"));
        for (const QString& d : r.datasets) {
            m_xml.writeStartElement(QStringLiteral("dataset"));
            attr(u"name", d);
            m_xml.writeEndElement();
        }
        m_xml.writeEndElement();

        m_xml.writeStartElement(QStringLiteral("variables"));
        for (const Variable& v : r.variables) {
            m_xml.writeStartElement(QStringLiteral("variable"));
            attr(u"name", v.name);
            // The name is an attribute but the expression is the element's text, so it goes
            // through text(), which preserves carriage returns.
            text(v.expression);
            m_xml.writeEndElement();
        }
        m_xml.writeEndElement();

        // An empty script leaves no element at all, while the lists above are written even when
        // they have no entries.
        if (!r.script.isEmpty()) {
            m_xml.writeStartElement(QStringLiteral("script"));
            text(r.script);
            m_xml.writeEndElement();
        }
        for (const Page& p : r.pages)
            page(p);
        m_xml.writeEndElement();
        m_xml.writeEndDocument();
        return m_out;
    }

private:
    // Throws from the middle of the writing, which is harmless because nothing has left the Writer
    // yet. Only the first 40 characters are quoted, since the text may be a whole script.
    void check(const QString& s)
    {
        if (!templateCanHoldText(s))
            throw ReportError(ReportError::Kind::TemplateWriteFailed,
                              QStringLiteral("The report cannot be saved: the text \"%1\" holds a "
                                             "control character that a template cannot store.")
                                  .arg(s.left(40)));
    }
    // Checks the value but not the name: the names passed in this class are literals.
    void attr(QStringView name, const QString& value)
    {
        check(value);
        m_xml.writeAttribute(name.toString(), value);
    }
    void flag(QStringView name, bool value)
    {
        m_xml.writeAttribute(name.toString(),
                             value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // The shortest form is the one with the fewest digits that still reads back as the same
    // double, so 0.1 is written as "0.1" and loading and saving does not shift a position.
    // QString::number() ignores the user's locale, so the decimal separator is a point everywhere.
    void number(QStringView name, double value)
    {
        m_xml.writeAttribute(name.toString(),
                             QString::number(value, 'g', QLocale::FloatingPointShortest));
    }
    // An invalid colour is written as an empty value, which keeps it distinct from any real one.
    // Opaque red becomes "#ff0000"; with an alpha of 128 it becomes "#80ff0000", alpha first.
    void color(QStringView name, const QColor& c)
    {
        if (!c.isValid())
            attr(name, QString());
        else
            attr(name, c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb));
    }
    void text(const QString& s)
    {
        check(s);
        // A carriage return would come back as a line feed after XML's line-end
        // normalisation; written as a character reference it survives.
        qsizetype from = 0;
        // Writes the runs between carriage returns and a reference for each return. For "a\rb"
        // that is "a", then the reference with from moved to 2, then "b" after the loop. Text
        // without a return is written in one piece by the last call.
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] == u'\r') {
                m_xml.writeCharacters(s.mid(from, i - from));
                m_xml.writeEntityReference(QStringLiteral("#13"));
                from = i + 1;
            }
        }
        m_xml.writeCharacters(s.mid(from));
    }

    void page(const Page& p)
    {
        m_xml.writeStartElement(QStringLiteral("page"));
        attr(u"name", p.name);
        attr(u"paper", p.paper);
        attr(u"orientation", p.orientation == Orientation::Portrait ? QStringLiteral("portrait")
                                                                    : QStringLiteral("landscape"));
        number(u"width", p.width);
        number(u"height", p.height);
        flag(u"continuous", p.continuous);
        number(u"marginLeft", p.margins.left);
        number(u"marginTop", p.margins.top);
        number(u"marginRight", p.margins.right);
        number(u"marginBottom", p.margins.bottom);
        for (const Band& b : p.bands)
            band(b);
        m_xml.writeEndElement();
    }

    // The condition and the dataset are left out when empty, whatever the kind of band; the other
    // attributes are always present.
    void band(const Band& b)
    {
        m_xml.writeStartElement(QStringLiteral("band"));
        attr(u"kind", bandKindName(b.kind));
        attr(u"name", b.name);
        number(u"height", b.height);
        flag(u"canGrow", b.canGrow);
        if (!b.condition.isEmpty())
            attr(u"condition", b.condition);
        if (!b.dataset.isEmpty())
            attr(u"dataset", b.dataset);
        for (const ReportObject& o : b.objects)
            object(o);
        m_xml.writeEndElement();
    }

    // Writes attributes only, so it has to follow the object's writeStartElement() directly. The
    // position is relative to the band the object sits in, not to the page.
    void geometry(const ReportObject& o)
    {
        attr(u"name", o.name);
        number(u"x", o.geometry.x());
        number(u"y", o.geometry.y());
        number(u"width", o.geometry.width());
        number(u"height", o.geometry.height());
    }

    void object(const ReportObject& o)
    {
        // Both tables are indexed by enumerator value and must keep the order of the alignment
        // enums.
        static const char16_t* hAligns[] = {u"left", u"center", u"right", u"justify"};
        static const char16_t* vAligns[] = {u"top", u"center", u"bottom"};
        // The type held in content decides the element's name. A new object type needs a branch
        // here: without one the object would be skipped with no error.
        if (const auto* t = std::get_if<TextObject>(&o.content)) {
            m_xml.writeStartElement(QStringLiteral("text"));
            geometry(o);
            attr(u"align", QString::fromUtf16(hAligns[int(t->hAlign)]));
            attr(u"valign", QString::fromUtf16(vAligns[int(t->vAlign)]));
            flag(u"wordWrap", t->wordWrap);
            flag(u"canGrow", t->canGrow);
            color(u"color", t->color);
            // The font and frame elements can only start once the last attribute of the text
            // element is written.
            m_xml.writeStartElement(QStringLiteral("font"));
            attr(u"family", t->font.family);
            number(u"size", t->font.pointSize);
            flag(u"bold", t->font.bold);
            flag(u"italic", t->font.italic);
            flag(u"underline", t->font.underline);
            m_xml.writeEndElement();
            m_xml.writeStartElement(QStringLiteral("frame"));
            flag(u"left", t->frame.left);
            flag(u"top", t->frame.top);
            flag(u"right", t->frame.right);
            flag(u"bottom", t->frame.bottom);
            number(u"width", t->frame.width);
            color(u"color", t->frame.color);
            m_xml.writeEndElement();
            // The text has an element of its own, so the indentation that auto-formatting puts
            // between the sibling elements does not mix with it.
            m_xml.writeStartElement(QStringLiteral("content"));
            text(t->text);
            m_xml.writeEndElement();
            m_xml.writeEndElement();
        } else if (const auto* l = std::get_if<LineObject>(&o.content)) {
            m_xml.writeStartElement(QStringLiteral("line"));
            geometry(o);
            number(u"lineWidth", l->lineWidth);
            color(u"color", l->color);
            m_xml.writeEndElement();
        } else if (const auto* r = std::get_if<RectObject>(&o.content)) {
            m_xml.writeStartElement(QStringLiteral("rect"));
            geometry(o);
            number(u"lineWidth", r->lineWidth);
            color(u"color", r->color);
            color(u"fill", r->fill);
            m_xml.writeEndElement();
        } else if (const auto* p = std::get_if<PictureObject>(&o.content)) {
            m_xml.writeStartElement(QStringLiteral("picture"));
            geometry(o);
            flag(u"keepAspectRatio", p->keepAspectRatio);
            // Base64 consists of plain ASCII characters, so check() is not needed. It turns every
            // 3 bytes into 4 characters: a picture of 3 MiB adds 4 MiB to the size that
            // writeTemplate() measures.
            m_xml.writeCharacters(QString::fromLatin1(p->data.toBase64()));
            m_xml.writeEndElement();
        }
    }

    QByteArray m_out;
    QXmlStreamWriter m_xml;
};

} // namespace

QByteArray writeTemplate(const ReportDefinition& report)
{
    // Gathers the violations into one message, one line each, so that the user sees them together
    // instead of one per attempt to save.
    const QList<Violation> violations = templateViolations(report);
    if (!violations.isEmpty()) {
        QStringList lines;
        for (const Violation& v : violations)
            lines.append(QStringLiteral("- ") + v.message());
        throw ReportError(ReportError::Kind::TemplateWriteFailed,
                          QStringLiteral("The report cannot be saved: a template cannot hold "
                                         "these values.\n%1")
                              .arg(lines.join(u'\n')));
    }
    QByteArray data = Writer().write(report);
    // The size is known only after writing, as escaping and Base64 add to it. A template of
    // exactly the maximum size still passes.
    if (data.size() > bounds::kMaxTemplateFileBytes)
        throw ReportError(ReportError::Kind::TemplateWriteFailed,
                          QStringLiteral("The report cannot be saved: its template would be %1 "
                                         "MiB; a template may be at most %2 MiB (make its "
                                         "pictures smaller).")
                              .arg(QString::number(double(data.size()) / bounds::kMiB, 'f', 1),
                                   detail::mib(bounds::kMaxTemplateFileBytes)));
    return data;
}

} // namespace kalvo::report
