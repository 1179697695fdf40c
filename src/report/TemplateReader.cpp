/*
 * Parses template XML into a ReportDefinition in one forward pass. The methods for the nested
 * elements call each other from the root down and share one stream reader, whose current position
 * is the only state between them. Attributes that are absent take a fallback, while bad values and
 * malformed XML throw, so a half-filled report never reaches the caller. Unknown elements are
 * skipped, unknown attributes ignored. Both readTemplate() overloads end in the same size check
 * and the same parse.
 */
#include "report/ReportError.h"
#include "report/TemplateFile.h"
#include "report/TemplateFileInternals.h"

#include <QBuffer>
#include <QXmlStreamReader>
#include <cmath>

namespace kalvo::report {

namespace {

// Each element method is entered with the parser on that element's start tag and leaves it on the
// matching end tag, which is what lets the caller's loop find the next sibling. Attributes belong
// to the current start tag, so they must be read before the parser moves on to children or text.
class Reader
{
public:
    // Keeps only a pointer to the device, which must stay open and alive as long as the reader.
    explicit Reader(QIODevice& device) : m_xml(&device) {}

    ReportDefinition read()
    {
        ReportDefinition report;
        if (!m_xml.readNextStartElement())
            failXml(QStringLiteral("the file holds no XML element"));
        if (m_xml.name() != u"kalvoReport")
            fail(QStringLiteral("not a report template (root element <%1>)")
                     .arg(m_xml.name().toString()));
        // The fallback -1 lies outside 1 to 1000000, so a negative result can only mean that the
        // attribute is absent; a written -1 or 0 already fails inside integer().
        const int version = integer(u"version", -1, 1, 1000000);
        if (version < 0)
            fail(QStringLiteral("the template gives no format version"));
        if (version > kTemplateVersion)
            fail(QStringLiteral("the template was written in format version %1; this program "
                                "reads up to version %2")
                     .arg(version)
                     .arg(kTemplateVersion));
        report.name = string(u"name");
        // The children may come in any order. A repeated <page> adds a page, while a repeat of one
        // of the other known elements replaces what the earlier one gave.
        while (m_xml.readNextStartElement()) {
            const auto n = m_xml.name();
            if (n == u"printOptions")
                report.printOptions = printOptions();
            else if (n == u"datasets")
                report.datasets = datasets();
            else if (n == u"variables")
                report.variables = variables();
            else if (n == u"script")
                report.script = elementText();
            else if (n == u"page")
                report.pages.append(page());
            else
                m_xml.skipCurrentElement(); // written by a later version: not ours to judge
        }
        // readNextStartElement() returns false at the end tag and on an XML error alike, so each
        // such loop is followed by this check. Without it a file cut off halfway would load as a
        // shorter report.
        checkXml();
        // Whatever follows the root must still be well-formed (comments, whitespace).
        while (!m_xml.atEnd())
            m_xml.readNext();
        checkXml();
        return report;
    }

private:
    [[noreturn]] void fail(const QString& what)
    {
        // This is where the parser stands now, so a bad attribute is reported at its element's
        // start tag as read so far, not at the attribute itself.
        const qint64 line = m_xml.lineNumber();
        const qint64 column = m_xml.columnNumber();
        throw ReportError(ReportError::Kind::TemplateDamaged,
                          QStringLiteral("The report template is damaged: %1 (line %2, column %3).")
                              .arg(what, QString::number(line), QString::number(column)),
                          line, column);
    }
    [[noreturn]] void failXml(const QString& fallback)
    {
        // The parser's own error says more than the fallback. checkXml() throws when there is one,
        // so the last line runs only without an XML error.
        if (m_xml.hasError())
            checkXml();
        fail(fallback);
    }
    void checkXml()
    {
        if (!m_xml.hasError())
            return;
        QString what = m_xml.errorString();
        // The text is placed inside a longer sentence, before the line and column, so its own full
        // stop has to go.
        if (what.endsWith(u'.'))
            what.chop(1);
        fail(what);
    }

    // Takes the text up to the end tag and leaves the parser there. A child element inside is an
    // error, not skipped as elsewhere.
    QString elementText()
    {
        QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        checkXml();
        return text;
    }

    bool has(QStringView name) const { return m_xml.attributes().hasAttribute(name.toString()); }

    QString string(QStringView name, const QString& fallback = {})
    {
        // An attribute that is present but empty gives an empty string, not the fallback.
        return has(name) ? m_xml.attributes().value(name.toString()).toString() : fallback;
    }

    // The same bounds as the writer's (TemplateBounds.h).
    double number(QStringView name, double fallback, Bound bound, QStringView unit = u"mm")
    {
        if (!has(name))
            return fallback;
        const QStringView text = m_xml.attributes().value(name.toString());
        bool ok = false;
        // Reads with a decimal point whatever the user's locale, so a template means the same on
        // every machine.
        const double v = text.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            fail(QStringLiteral("attribute %1 of <%2> is not a number: \"%3\"")
                     .arg(name.toString(), m_xml.name().toString(), text.toString()));
        // Both ends are allowed: with kPageWidth a width of 1 passes, and 0.5 fails with "1 to
        // 10000 mm". The fallback returned above is not tested against the bound.
        if (!bound.contains(v)) {
            QString allowed = QStringLiteral("%1 to %2")
                                  .arg(QString::number(bound.min), QString::number(bound.max));
            if (!unit.isEmpty())
                allowed += u' ' + unit.toString();
            fail(QStringLiteral("attribute %1 of <%2> is out of range (%3): %4")
                     .arg(name.toString(), m_xml.name().toString(), allowed, text.toString()));
        }
        return v;
    }

    int integer(QStringView name, int fallback, int min, int max)
    {
        // The fallback is returned without a range check; read() relies on this to recognise a
        // missing version.
        if (!has(name))
            return fallback;
        const QStringView text = m_xml.attributes().value(name.toString());
        bool ok = false;
        const int v = text.toInt(&ok);
        // A value too large for an int also ends here, as does one with a decimal point.
        if (!ok)
            fail(QStringLiteral("attribute %1 of <%2> is not a whole number: \"%3\"")
                     .arg(name.toString(), m_xml.name().toString(), text.toString()));
        if (v < min || v > max)
            fail(QStringLiteral("attribute %1 of <%2> is out of range (%3 to %4): %5")
                     .arg(name.toString(), m_xml.name().toString(), QString::number(min),
                          QString::number(max), QString::number(v)));
        return v;
    }

    bool flag(QStringView name, bool fallback)
    {
        if (!has(name))
            return fallback;
        const QStringView text = m_xml.attributes().value(name.toString());
        // Only these exact words count; "1", "yes" or "TRUE" raise an error.
        if (text == u"true")
            return true;
        if (text == u"false")
            return false;
        fail(QStringLiteral("attribute %1 of <%2> must be true or false: \"%3\"")
                 .arg(name.toString(), m_xml.name().toString(), text.toString()));
    }

    // One of a fixed list of words; returns its index.
    int choice(QStringView name, std::initializer_list<const char16_t*> words, int fallback)
    {
        if (!has(name))
            return fallback;
        const QStringView text = m_xml.attributes().value(name.toString());
        int i = 0;
        QStringList allowed;
        for (const char16_t* w : words) {
            // The comparison is exact, including case. When no word matches, the loop has put all
            // of them into allowed, for the message.
            if (text == QStringView(w))
                return i;
            allowed.append(QString::fromUtf16(w));
            ++i;
        }
        fail(QStringLiteral("attribute %1 of <%2> must be one of %3: \"%4\"")
                 .arg(name.toString(), m_xml.name().toString(), allowed.join(QStringLiteral(", ")),
                      text.toString()));
    }

    QColor color(QStringView name, const QColor& fallback)
    {
        if (!has(name))
            return fallback;
        const QStringView text = m_xml.attributes().value(name.toString());
        // Present but empty gives an invalid QColor, which differs from an absent attribute and
        // its fallback.
        if (text.isEmpty())
            return QColor();
        const QColor c = QColor::fromString(text);
        // QColor::fromString() also knows names such as "red"; the test for '#' refuses them.
        if (!c.isValid() || !text.startsWith(u'#'))
            fail(QStringLiteral("attribute %1 of <%2> is not a colour (#rrggbb): \"%3\"")
                     .arg(name.toString(), m_xml.name().toString(), text.toString()));
        // Eight bits a channel, as the file stores it: a finer "#rrrgggbbb" must not make a
        // model that differs from what saving it writes.
        return QColor::fromRgba(c.rgba());
    }

    PrintOptions printOptions()
    {
        PrintOptions o;
        // The defaults of a fresh PrintOptions serve as the fallbacks, here and in most attributes
        // below, so an absent attribute leaves the field as it was.
        o.copies = integer(u"copies", o.copies, int(bounds::kCopies.min), int(bounds::kCopies.max));
        o.collate = flag(u"collate", o.collate);
        o.pageRange = string(u"pageRange", o.pageRange);
        // The index is cast straight to the enum, so the words must stay in the order of the
        // enumerators: "odd" gives 1. The same holds for the orientation and the two alignments.
        o.pageSet = PrintOptions::PageSet(choice(u"pageSet", {u"all", u"odd", u"even"}, 0));
        o.reverse = flag(u"reverse", o.reverse);
        o.showDialog = flag(u"showDialog", o.showDialog);
        o.printerName = string(u"printer", o.printerName);
        // Moves to the end tag even if there are no children. Otherwise the loop in read() would
        // meet this element's end tag, take it for the root's and drop everything after it.
        m_xml.skipCurrentElement();
        checkXml();
        return o;
    }

    QStringList datasets()
    {
        QStringList names;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == u"dataset") {
                const QString name = string(u"name");
                if (name.isEmpty())
                    fail(QStringLiteral("a <dataset> without a name"));
                // Names are kept in file order, and duplicates are not removed.
                names.append(name);
            }
            m_xml.skipCurrentElement();
        }
        checkXml();
        return names;
    }

    QList<Variable> variables()
    {
        QList<Variable> vars;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != u"variable") {
                m_xml.skipCurrentElement();
                continue;
            }
            // Must come before elementText(), which leaves the start tag and its attributes
            // behind.
            const QString name = string(u"name");
            if (name.isEmpty())
                fail(QStringLiteral("a <variable> without a name"));
            setVariable(vars, name, elementText());
        }
        checkXml();
        return vars;
    }

    Page page()
    {
        Page p;
        p.name = string(u"name");
        p.paper = string(u"paper", p.paper);
        p.orientation = Orientation(choice(u"orientation", {u"portrait", u"landscape"}, 0));
        p.width = number(u"width", p.width, bounds::kPageWidth);
        // Must be read before the height, whose lower bound depends on it: height 0 is accepted on
        // a continuous page and refused on any other.
        p.continuous = flag(u"continuous", p.continuous);
        p.height = number(u"height", p.height,
                          p.continuous ? bounds::kContinuousPageHeight : bounds::kPageHeight);
        p.margins.left = number(u"marginLeft", p.margins.left, bounds::kMargin);
        p.margins.top = number(u"marginTop", p.margins.top, bounds::kMargin);
        p.margins.right = number(u"marginRight", p.margins.right, bounds::kMargin);
        p.margins.bottom = number(u"marginBottom", p.margins.bottom, bounds::kMargin);
        // Checked on the final values, so margins the file leaves out count with their defaults.
        // On a width of 80, margins of 40 and 40 are refused, while 40 and 39 leave 1 mm and pass.
        if (p.margins.left + p.margins.right >= p.width)
            fail(QStringLiteral("the page's left and right margins leave no room"));
        if (!p.continuous && p.margins.top + p.margins.bottom >= p.height)
            fail(QStringLiteral("the page's top and bottom margins leave no room"));
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == u"band")
                p.bands.append(band());
            else
                m_xml.skipCurrentElement();
        }
        checkXml();
        return p;
    }

    Band band()
    {
        Band b;
        const QString kind = string(u"kind");
        // A missing kind arrives here as an empty string, since string() gives no error of its
        // own.
        if (!bandKindFromName(kind, &b.kind))
            fail(QStringLiteral("unknown band kind \"%1\"").arg(kind));
        b.name = string(u"name");
        b.height = number(u"height", b.height, bounds::kBandHeight);
        b.canGrow = flag(u"canGrow", b.canGrow);
        b.condition = string(u"condition");
        b.dataset = string(u"dataset");
        while (m_xml.readNextStartElement()) {
            const auto n = m_xml.name();
            // object() treats whatever is not text, line or rect as a picture, so a new kind of
            // object needs a change both here and there.
            if (n == u"text" || n == u"line" || n == u"rect" || n == u"picture")
                b.objects.append(object());
            else
                m_xml.skipCurrentElement();
        }
        checkXml();
        return b;
    }

    QRectF geometry()
    {
        // A position may be negative, down to -10000, but a size may not. An absent attribute
        // counts as 0.
        const double x = number(u"x", 0.0, bounds::kObjectPosition);
        const double y = number(u"y", 0.0, bounds::kObjectPosition);
        const double w = number(u"width", 0.0, bounds::kObjectSize);
        const double h = number(u"height", 0.0, bounds::kObjectSize);
        return QRectF(x, y, w, h);
    }

    ReportObject object()
    {
        ReportObject o;
        o.name = string(u"name");
        // Name and geometry are common to the four kinds and must be read first, because each
        // branch below moves the parser past the start tag.
        o.geometry = geometry();
        const auto n = m_xml.name();
        if (n == u"text") {
            o.content = text();
        } else if (n == u"line") {
            LineObject l;
            l.lineWidth = number(u"lineWidth", l.lineWidth, bounds::kStrokeWidth);
            l.color = color(u"color", l.color);
            m_xml.skipCurrentElement();
            o.content = l;
        } else if (n == u"rect") {
            RectObject r;
            r.lineWidth = number(u"lineWidth", r.lineWidth, bounds::kStrokeWidth);
            r.color = color(u"color", r.color);
            r.fill = color(u"fill", r.fill);
            m_xml.skipCurrentElement();
            o.content = r;
        } else {
            PictureObject p;
            p.keepAspectRatio = flag(u"keepAspectRatio", p.keepAspectRatio);
            // Text and decoding come after the flag for the same reason; elementText() ends on the
            // end tag, so no skip is needed.
            p.data = pictureData(elementText());
            o.content = p;
        }
        // skipCurrentElement() does not throw on malformed XML, so an error met in a branch above
        // surfaces here.
        checkXml();
        return o;
    }

    // Base64 as the writer writes it, or wrapped into lines as tools write it (76 columns,
    // LF or CRLF, indented): blanks and line ends between the characters are dropped.
    QByteArray pictureData(const QString& text)
    {
        QByteArray base64;
        base64.reserve(text.size());
        for (QChar c : text) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
                continue;
            // The cast to char below keeps only the low byte, so U+0141 would turn into 'A'
            // (0x41), a valid base64 character. Refusing it here prevents a silently altered
            // picture.
            if (c.unicode() > 0x7f)
                fail(QStringLiteral("the picture data is not base64"));
            base64.append(char(c.unicode()));
        }
        // By default Qt skips characters that are not base64; this option makes it report them
        // instead.
        auto decoded =
            QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fail(QStringLiteral("the picture data is not base64"));
        // The limit applies to the decoded bytes: 4 MiB of picture is about 5.6 million characters
        // of base64.
        if (decoded.decoded.size() > bounds::kMaxPictureBytes)
            fail(QStringLiteral("the picture is larger than %1 MiB")
                     .arg(bounds::kMaxPictureBytes / bounds::kMiB));
        return decoded.decoded;
    }

    TextObject text()
    {
        TextObject t;
        t.hAlign = HAlign(choice(u"align", {u"left", u"center", u"right", u"justify"}, 0));
        t.vAlign = VAlign(choice(u"valign", {u"top", u"center", u"bottom"}, 0));
        t.wordWrap = flag(u"wordWrap", t.wordWrap);
        t.canGrow = flag(u"canGrow", t.canGrow);
        t.color = color(u"color", t.color);
        while (m_xml.readNextStartElement()) {
            const auto n = m_xml.name();
            if (n == u"font") {
                t.font.family = string(u"family", t.font.family);
                t.font.pointSize = number(u"size", t.font.pointSize, bounds::kFontSize, u"pt");
                // Within a <font> an absent style means false, not the model's default, unlike
                // family and size. Without any <font> the whole default font stays.
                t.font.bold = flag(u"bold", false);
                t.font.italic = flag(u"italic", false);
                t.font.underline = flag(u"underline", false);
                m_xml.skipCurrentElement();
            } else if (n == u"frame") {
                // The same rule for the sides: a <frame> that names none has none, while its width
                // and colour fall back to the defaults.
                t.frame.left = flag(u"left", false);
                t.frame.top = flag(u"top", false);
                t.frame.right = flag(u"right", false);
                t.frame.bottom = flag(u"bottom", false);
                t.frame.width = number(u"width", t.frame.width, bounds::kStrokeWidth);
                t.frame.color = color(u"color", t.frame.color);
                m_xml.skipCurrentElement();
            } else if (n == u"content") {
                t.text = elementText();
            } else {
                m_xml.skipCurrentElement();
            }
            // Raises an error inside a child at once, before the next one is looked for.
            checkXml();
        }
        checkXml();
        return t;
    }

    QXmlStreamReader m_xml;
};

} // namespace

ReportDefinition readTemplate(QIODevice& device)
{
    // One byte more than a template may have tells a file that is too large.
    const QByteArray data = device.read(bounds::kMaxTemplateFileBytes + 1);
    // The other overload does the refusing, so the size message exists once.
    return readTemplate(data);
}

ReportDefinition readTemplate(const QByteArray& data)
{
    if (data.size() > bounds::kMaxTemplateFileBytes)
        throw ReportError(ReportError::Kind::TemplateDamaged,
                          QStringLiteral("The report template is damaged: it is larger than %1 "
                                         "MiB, more than any report template.")
                              .arg(detail::mib(bounds::kMaxTemplateFileBytes)));
    // QBuffer takes a pointer to a non-const array. The copy shares its bytes with data, and both
    // it and the buffer outlive the temporary Reader.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return Reader(buffer).read();
}

} // namespace kalvo::report
