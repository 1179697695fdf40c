#include "report/TemplateFile.h"

#include "report/ReportError.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kalvo::report {

namespace {

class Reader
{
public:
    explicit Reader(QIODevice& device) : m_xml(&device) {}

    ReportDefinition read()
    {
        ReportDefinition report;
        if (!m_xml.readNextStartElement())
            failXml(QStringLiteral("the file holds no XML element"));
        if (m_xml.name() != u"kalvoReport")
            fail(QStringLiteral("not a report template (root element <%1>)")
                     .arg(m_xml.name().toString()));
        const int version = integer(u"version", -1, 1, 1000000);
        if (version < 0)
            fail(QStringLiteral("the template gives no format version"));
        if (version > kTemplateVersion)
            fail(QStringLiteral("the template was written in format version %1; this program "
                                "reads up to version %2")
                     .arg(version)
                     .arg(kTemplateVersion));
        report.name = string(u"name");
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
        const qint64 line = m_xml.lineNumber();
        const qint64 column = m_xml.columnNumber();
        throw ReportError(ReportError::Kind::TemplateDamaged,
                          QStringLiteral("The report template is damaged: %1 (line %2, column %3).")
                              .arg(what, QString::number(line), QString::number(column)),
                          line, column);
    }
    [[noreturn]] void failXml(const QString& fallback)
    {
        if (m_xml.hasError())
            checkXml();
        fail(fallback);
    }
    void checkXml()
    {
        if (!m_xml.hasError())
            return;
        QString what = m_xml.errorString();
        if (what.endsWith(u'.'))
            what.chop(1);
        fail(what);
    }

    QString elementText()
    {
        QString text = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        checkXml();
        return text;
    }

    bool has(QStringView name) const { return m_xml.attributes().hasAttribute(name.toString()); }

    QString string(QStringView name, const QString& fallback = {})
    {
        return has(name) ? m_xml.attributes().value(name.toString()).toString() : fallback;
    }

    // The same bounds as the writer's (TemplateBounds.h).
    double number(QStringView name, double fallback, Bound bound, QStringView unit = u"mm")
    {
        if (!has(name))
            return fallback;
        const QStringView text = m_xml.attributes().value(name.toString());
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            fail(QStringLiteral("attribute %1 of <%2> is not a number: \"%3\"")
                     .arg(name.toString(), m_xml.name().toString(), text.toString()));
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
        if (!has(name))
            return fallback;
        const QStringView text = m_xml.attributes().value(name.toString());
        bool ok = false;
        const int v = text.toInt(&ok);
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
        if (text.isEmpty())
            return QColor();
        const QColor c = QColor::fromString(text);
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
        o.copies = integer(u"copies", o.copies, int(bounds::kCopies.min), int(bounds::kCopies.max));
        o.collate = flag(u"collate", o.collate);
        o.pageRange = string(u"pageRange", o.pageRange);
        o.pageSet = PrintOptions::PageSet(choice(u"pageSet", {u"all", u"odd", u"even"}, 0));
        o.reverse = flag(u"reverse", o.reverse);
        o.showDialog = flag(u"showDialog", o.showDialog);
        o.printerName = string(u"printer", o.printerName);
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
        p.continuous = flag(u"continuous", p.continuous);
        p.height = number(u"height", p.height,
                          p.continuous ? bounds::kContinuousPageHeight : bounds::kPageHeight);
        p.margins.left = number(u"marginLeft", p.margins.left, bounds::kMargin);
        p.margins.top = number(u"marginTop", p.margins.top, bounds::kMargin);
        p.margins.right = number(u"marginRight", p.margins.right, bounds::kMargin);
        p.margins.bottom = number(u"marginBottom", p.margins.bottom, bounds::kMargin);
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
        if (!bandKindFromName(kind, &b.kind))
            fail(QStringLiteral("unknown band kind \"%1\"").arg(kind));
        b.name = string(u"name");
        b.height = number(u"height", b.height, bounds::kBandHeight);
        b.canGrow = flag(u"canGrow", b.canGrow);
        b.condition = string(u"condition");
        b.dataset = string(u"dataset");
        while (m_xml.readNextStartElement()) {
            const auto n = m_xml.name();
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
            p.data = pictureData(elementText());
            o.content = p;
        }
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
            if (c.unicode() > 0x7f)
                fail(QStringLiteral("the picture data is not base64"));
            base64.append(char(c.unicode()));
        }
        auto decoded =
            QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fail(QStringLiteral("the picture data is not base64"));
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
                t.font.bold = flag(u"bold", false);
                t.font.italic = flag(u"italic", false);
                t.font.underline = flag(u"underline", false);
                m_xml.skipCurrentElement();
            } else if (n == u"frame") {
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
            checkXml();
        }
        checkXml();
        return t;
    }

    QXmlStreamReader m_xml;
};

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
            text(v.expression);
            m_xml.writeEndElement();
        }
        m_xml.writeEndElement();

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
    void check(const QString& s)
    {
        if (!templateCanHoldText(s))
            throw ReportError(ReportError::Kind::TemplateWriteFailed,
                              QStringLiteral("The report cannot be saved: the text \"%1\" holds a "
                                             "control character that a template cannot store.")
                                  .arg(s.left(40)));
    }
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
    void number(QStringView name, double value)
    {
        m_xml.writeAttribute(name.toString(),
                             QString::number(value, 'g', QLocale::FloatingPointShortest));
    }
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
        static const char16_t* hAligns[] = {u"left", u"center", u"right", u"justify"};
        static const char16_t* vAligns[] = {u"top", u"center", u"bottom"};
        if (const auto* t = std::get_if<TextObject>(&o.content)) {
            m_xml.writeStartElement(QStringLiteral("text"));
            geometry(o);
            attr(u"align", QString::fromUtf16(hAligns[int(t->hAlign)]));
            attr(u"valign", QString::fromUtf16(vAligns[int(t->vAlign)]));
            flag(u"wordWrap", t->wordWrap);
            flag(u"canGrow", t->canGrow);
            color(u"color", t->color);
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
            m_xml.writeCharacters(QString::fromLatin1(p->data.toBase64()));
            m_xml.writeEndElement();
        }
    }

    QByteArray m_out;
    QXmlStreamWriter m_xml;
};

QString mib(qint64 bytes)
{
    return QString::number(bytes / bounds::kMiB);
}

[[noreturn]] void unreadable(const QString& path, const QString& what)
{
    throw ReportError(ReportError::Kind::TemplateUnreadable,
                      QStringLiteral("The report template %1 %2.")
                          .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), what));
}

[[noreturn]] void tooLarge(const QString& path)
{
    unreadable(path, QStringLiteral("is larger than %1 MiB, more than any report template")
                         .arg(mib(bounds::kMaxTemplateFileBytes)));
}

} // namespace

ReportDefinition readTemplate(QIODevice& device)
{
    // One byte more than a template may have tells a file that is too large.
    const QByteArray data = device.read(bounds::kMaxTemplateFileBytes + 1);
    return readTemplate(data);
}

ReportDefinition readTemplate(const QByteArray& data)
{
    if (data.size() > bounds::kMaxTemplateFileBytes)
        throw ReportError(ReportError::Kind::TemplateDamaged,
                          QStringLiteral("The report template is damaged: it is larger than %1 "
                                         "MiB, more than any report template.")
                              .arg(mib(bounds::kMaxTemplateFileBytes)));
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return Reader(buffer).read();
}

QByteArray writeTemplate(const ReportDefinition& report)
{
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
    if (data.size() > bounds::kMaxTemplateFileBytes)
        throw ReportError(ReportError::Kind::TemplateWriteFailed,
                          QStringLiteral("The report cannot be saved: its template would be %1 "
                                         "MiB; a template may be at most %2 MiB (make its "
                                         "pictures smaller).")
                              .arg(QString::number(double(data.size()) / bounds::kMiB, 'f', 1),
                                   mib(bounds::kMaxTemplateFileBytes)));
    return data;
}

QByteArray readTemplateFile(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // Look before opening: opening a FIFO waits for a writer, and opening a device may do
    // anything the device does.
    struct stat before;
    if (::stat(native.constData(), &before) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw ReportError(
                ReportError::Kind::TemplateNotFound,
                QStringLiteral("The report template %1 does not exist.")
                    .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
        unreadable(path, QStringLiteral("cannot be opened: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (S_ISDIR(before.st_mode))
        unreadable(path, QStringLiteral("is a directory"));
    if (!S_ISREG(before.st_mode))
        unreadable(path, QStringLiteral("is not a regular file"));
    if (before.st_size > bounds::kMaxTemplateFileBytes)
        tooLarge(path);
    // Non-blocking all the same: the path may have been replaced by a FIFO since.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        unreadable(path, QStringLiteral("cannot be opened: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        unreadable(path, QStringLiteral("is not a regular file"));
    // Never more than one byte past the limit, whatever the size said (a file that grows
    // while it is read, a file of the kernel's that gives its size as 0).
    QByteArray data(bounds::kMaxTemplateFileBytes + 1, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < data.size()) {
        const ssize_t n = ::read(fd, data.data() + total, size_t(data.size() - total));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            unreadable(path, QStringLiteral("cannot be read: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        total += n;
    }
    if (total > bounds::kMaxTemplateFileBytes)
        tooLarge(path);
    data.truncate(total);
    return data;
#else
    const QFileInfo info(path);
    if (!info.exists())
        throw ReportError(ReportError::Kind::TemplateNotFound,
                          QStringLiteral("The report template %1 does not exist.")
                              .arg(QDir::toNativeSeparators(info.absoluteFilePath())));
    if (info.isDir())
        unreadable(path, QStringLiteral("is a directory"));
    if (!info.isFile())
        unreadable(path, QStringLiteral("is not a regular file"));
    if (info.size() > bounds::kMaxTemplateFileBytes)
        tooLarge(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        unreadable(path, QStringLiteral("cannot be opened: %1").arg(file.errorString()));
    const QByteArray data = file.read(bounds::kMaxTemplateFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        unreadable(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (data.size() > bounds::kMaxTemplateFileBytes)
        tooLarge(path);
    return data;
#endif
}

} // namespace kalvo::report
