/*
 * Turns render requests, replies and saved pages into byte strings and back. An encode function
 * fills a Writer; its decode function walks a Reader over the payload in the same field order. The
 * bytes carry no field names, so a change to one side has to be matched on the other. The read and
 * write pairs for values, pictures, items and pages are shared between messages. A decoder checks
 * the type byte first and the end last, and refuses by exception, so its caller gets a complete
 * result or none. frame and takeFrame handle only the length around a payload.
 */
#include "report/worker/WorkerProtocol.h"

#include <QDateTime>
#include <QtEndian>
#include <cmath>
#include <cstring>

namespace kalvo::report::worker {

namespace {

// Lengths in millimetres and font sizes are checked to lie within this, so nothing that
// reaches the service's painter is NaN, infinite or absurd.
constexpr double kMaxMeasure = 1.0e6;

// Appends values to one growing byte array and refuses nothing. Limits are applied by the reading
// side, or by a write function before it gets here, as writeImage does.
class Writer
{
public:
    void u8(quint8 v) { m_data.append(char(v)); }
    void u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        m_data.append(b, 4);
    }
    void i32(qint32 v) { u32(quint32(v)); }
    void i64(qint64 v)
    {
        char b[8];
        qToBigEndian(quint64(v), b);
        m_data.append(b, 8);
    }
    // The bits go through i64 unchanged, so a double arrives exactly as it was, NaN and negative
    // zero included. Refusing such values is left to the reader.
    void f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        i64(qint64(bits));
    }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void bytes(const QByteArray& v)
    {
        u32(quint32(v.size()));
        m_data.append(v);
    }
    void string(const QString& v) { bytes(v.toUtf8()); }
    void count(qsizetype n) { u32(quint32(n)); }
    // Moves the bytes out, so a Writer is finished once this has been called.
    QByteArray take() { return std::move(m_data); }

private:
    QByteArray m_data;
};

// The refusals of Reader and of the decode functions come through here. It never returns, so code
// after a check can rely on the condition having held.
[[noreturn]] void malformed(const char* what)
{
    throw ProtocolError(QStringLiteral("malformed message (%1)").arg(QLatin1StringView(what)));
}

// Walks a payload once from front to back; m_pos is the first unread byte. Reads pass through need
// before m_pos moves, so it cannot go beyond the end. Only a reference to the payload is held: the
// payload must outlive the Reader and stay unchanged meanwhile.
class Reader
{
public:
    explicit Reader(const QByteArray& data) : m_data(data) {}

    quint8 u8()
    {
        need(1);
        return quint8(m_data[m_pos++]);
    }
    quint32 u32()
    {
        need(4);
        const quint32 v = qFromBigEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return v;
    }
    qint32 i32() { return qint32(u32()); }
    qint64 i64()
    {
        need(8);
        const quint64 v = qFromBigEndian<quint64>(m_data.constData() + m_pos);
        m_pos += 8;
        return qint64(v);
    }
    double f64()
    {
        const quint64 bits = quint64(i64());
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A length in millimetres or points: finite and within reason.
    double measure()
    {
        const double v = f64();
        if (!std::isfinite(v) || std::abs(v) > kMaxMeasure)
            malformed("measure out of range");
        return v;
    }
    bool boolean()
    {
        const quint8 v = u8();
        if (v > 1)
            malformed("boolean");
        return v == 1;
    }
    QByteArray bytes()
    {
        const quint32 n = u32();
        // Has to come before the copy: with 10 bytes left and a claimed length of 11, this throws
        // and no array is allocated.
        need(n);
        QByteArray v(m_data.constData() + m_pos, qsizetype(n));
        m_pos += n;
        return v;
    }
    QString string() { return QString::fromUtf8(bytes()); }
    // A count of elements each at least minBytes long: never more than the bytes left hold.
    qsizetype count(qsizetype minBytes, qsizetype max)
    {
        const quint32 n = u32();
        // With 100 bytes left and minBytes 24, a count of 4 needs 96 bytes and passes, while 5
        // needs 120 and is refused. Callers can therefore reserve room for the result. The product
        // is taken in qsizetype because it can exceed 32 bits.
        if (qsizetype(n) > max || qsizetype(n) * minBytes > left())
            malformed("count");
        return qsizetype(n);
    }
    // last must be the highest enumerator and the values must run from 0 without gaps, since
    // whatever lies up to it is cast as it is. An enumerator added behind last is refused until
    // the call names the new one.
    template <typename E> E enumValue(E last)
    {
        const quint8 v = u8();
        if (v > quint8(last))
            malformed("enumeration");
        return E(v);
    }
    qsizetype left() const { return m_data.size() - m_pos; }
    // Points into the payload itself, without a copy, so the pointer is good only as long as those
    // bytes are.
    const char* raw(qsizetype n)
    {
        need(n);
        const char* p = m_data.constData() + m_pos;
        m_pos += n;
        return p;
    }
    void end() const
    {
        if (m_pos != m_data.size())
            malformed("bytes left over");
    }

private:
    // Takes 64 bits so that a large unsigned 32-bit length arrives whole and not as a negative
    // number.
    void need(qint64 n) const
    {
        if (n < 0 || n > left())
            malformed("truncated");
    }
    const QByteArray& m_data;
    qsizetype m_pos = 0;
};

void type(Reader& r, MessageType expected)
{
    if (r.u8() != quint8(expected))
        malformed("unexpected message");
}

// --- values -------------------------------------------------------------------------------

enum class VariantTag : quint8 { Null, String, Double, Int, LongLong, Bool, DateTime, Date };

// Writes a tag byte, then the value in the form that tag stands for; Null has no value bytes. A
// type without a case of its own goes as its text and so comes back as a string.
void writeVariant(Writer& w, const QVariant& v)
{
    if (v.isNull() || !v.isValid()) {
        w.u8(quint8(VariantTag::Null));
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        w.u8(quint8(VariantTag::Double));
        w.f64(v.toDouble());
        return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        w.u8(quint8(VariantTag::Int));
        w.i32(v.toInt());
        return;
    // An unsigned int such as 3000000000 does not fit a signed 32-bit number, so it is widened
    // here.
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Long:
        w.u8(quint8(VariantTag::LongLong));
        w.i64(v.toLongLong());
        return;
    case QMetaType::Bool:
        w.u8(quint8(VariantTag::Bool));
        w.boolean(v.toBool());
        return;
    case QMetaType::QDateTime:
        w.u8(quint8(VariantTag::DateTime));
        // Keeps the instant but not the time zone: readVariant rebuilds it as local time.
        w.i64(v.toDateTime().toMSecsSinceEpoch());
        return;
    case QMetaType::QDate:
        w.u8(quint8(VariantTag::Date));
        w.i64(v.toDate().toJulianDay());
        return;
    default:
        w.u8(quint8(VariantTag::String));
        w.string(v.toString());
        return;
    }
}

// Small types come back widened: a short as an int, a float as a double. Doubles are read with f64
// and not measure, because a dataset value is no length and may be of any size.
QVariant readVariant(Reader& r)
{
    switch (r.enumValue(VariantTag::Date)) {
    case VariantTag::Null:
        return {};
    case VariantTag::String:
        return r.string();
    case VariantTag::Double:
        return r.f64();
    case VariantTag::Int:
        return r.i32();
    case VariantTag::LongLong:
        return r.i64();
    case VariantTag::Bool:
        return r.boolean();
    case VariantTag::DateTime:
        return QDateTime::fromMSecsSinceEpoch(r.i64());
    case VariantTag::Date:
        return QDate::fromJulianDay(r.i64());
    }
    return {};
}

// An invalid colour still writes its four value bytes, so a colour takes 5 bytes in either case,
// as kMinItemBytes counts on.
void writeColor(Writer& w, const QColor& c)
{
    w.boolean(c.isValid());
    w.u32(c.isValid() ? c.rgba() : 0);
}

QColor readColor(Reader& r)
{
    const bool valid = r.boolean();
    const quint32 rgba = r.u32();
    return valid ? QColor::fromRgba(rgba) : QColor();
}

void writeRect(Writer& w, const QRectF& rect)
{
    w.f64(rect.x());
    w.f64(rect.y());
    w.f64(rect.width());
    w.f64(rect.height());
}

QRectF readRect(Reader& r)
{
    const double x = r.measure();
    const double y = r.measure();
    const double width = r.measure();
    const double height = r.measure();
    return {x, y, width, height};
}

void writeFont(Writer& w, const FontSpec& f)
{
    w.string(f.family);
    w.f64(f.pointSize);
    w.boolean(f.bold);
    w.boolean(f.italic);
    w.boolean(f.underline);
}

FontSpec readFont(Reader& r)
{
    FontSpec f;
    f.family = r.string();
    f.pointSize = r.measure();
    f.bold = r.boolean();
    f.italic = r.boolean();
    f.underline = r.boolean();
    return f;
}

// Pictures travel as raw pixels: the service never decodes an image format the worker chose.
void writeImage(Writer& w, const QImage& image)
{
    // A picture over the side limit is sent as no picture, because readImage would refuse the
    // whole message for it.
    if (image.isNull() || image.width() > kMaxImageSide || image.height() > kMaxImageSide) {
        w.boolean(false);
        return;
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    w.boolean(true);
    w.i32(argb.width());
    w.i32(argb.height());
    QByteArray pixels;
    // Lines are copied one at a time at width * 4 bytes, so the data does not depend on the line
    // stride of the QImage.
    const qsizetype line = qsizetype(argb.width()) * 4;
    pixels.reserve(line * argb.height());
    for (int y = 0; y < argb.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(argb.constScanLine(y)), line);
    w.bytes(pixels);
}

QImage readImage(Reader& r)
{
    if (!r.boolean())
        return {};
    const qint32 width = r.i32();
    const qint32 height = r.i32();
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        malformed("picture size");
    const qsizetype line = qsizetype(width) * 4;
    const quint32 n = r.u32();
    // The length must fit the size exactly: 3 by 2 pixels take 3 * 4 * 2 = 24 bytes. Comparing it
    // with the bytes left before the image is created keeps two large sides from claiming memory
    // that no pixels back up.
    if (qsizetype(n) != line * height || qsizetype(n) > r.left())
        malformed("picture data");
    const char* pixels = r.raw(qsizetype(n));
    QImage image(width, height, QImage::Format_ARGB32);
    // QImage shows a failed allocation by being null, not by throwing; without this test the copy
    // below would write to no memory.
    if (image.isNull())
        malformed("picture memory");
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels + line * y, size_t(line));
    return image;
}

// readItem and kMinItemBytes both follow this order and these widths, so a new field means
// changing all three.
void writeItem(Writer& w, const PreparedItem& item)
{
    w.u8(quint8(item.kind));
    w.string(item.objectName);
    writeRect(w, item.rect);
    w.string(item.text);
    writeFont(w, item.font);
    w.u8(quint8(item.hAlign));
    w.u8(quint8(item.vAlign));
    w.boolean(item.wordWrap);
    writeColor(w, item.color);
    w.f64(item.lineWidth);
    writeColor(w, item.fill);
    writeImage(w, item.image);
    w.boolean(item.keepAspectRatio);
}

PreparedItem readItem(Reader& r)
{
    PreparedItem item;
    item.kind = r.enumValue(PreparedItem::Kind::Picture);
    item.objectName = r.string();
    item.rect = readRect(r);
    item.text = r.string();
    // Counts UTF-16 units, as QString does, not the UTF-8 bytes of the payload.
    if (item.text.size() > kMaxItemTextLength)
        malformed("text length");
    item.font = readFont(r);
    item.hAlign = r.enumValue(HAlign::Justify);
    item.vAlign = r.enumValue(VAlign::Bottom);
    item.wordWrap = r.boolean();
    item.color = readColor(r);
    item.lineWidth = r.measure();
    item.fill = readColor(r);
    item.image = readImage(r);
    item.keepAspectRatio = r.boolean();
    return item;
}

void writePage(Writer& w, const PreparedPage& page)
{
    w.f64(page.sizeMm.width());
    w.f64(page.sizeMm.height());
    w.count(page.items.size());
    for (const PreparedItem& item : page.items)
        writeItem(w, item);
    w.count(page.bands.size());
    for (const PreparedBand& band : page.bands) {
        w.string(band.name);
        w.u8(quint8(band.kind));
        w.f64(band.top);
        w.f64(band.height);
    }
}

// The smallest an item or a band can be encoded in, for bounding counts.
constexpr qsizetype kMinItemBytes = 1 + 4 + 32 + 4 + 4 + 8 + 3 + 2 + 1 + 5 + 8 + 5 + 1 + 1;
// The length of an empty name, the kind and two doubles make 21 bytes; the item sum above comes to
// 79. A figure too high would refuse valid pages, one too low only loosens the bound.
constexpr qsizetype kMinBandBytes = 4 + 1 + 16;

PreparedPage readPage(Reader& r)
{
    PreparedPage page;
    // Read into named values first: the order in which constructor arguments are evaluated is
    // unspecified, and the width comes first in the payload.
    const double width = r.measure();
    const double height = r.measure();
    page.sizeMm = QSizeF(width, height);
    // With 790 bytes left, at most 10 items pass, so the reserve below stays in proportion to the
    // payload.
    const qsizetype items = r.count(kMinItemBytes, kMaxItemsPerPage);
    page.items.reserve(items);
    for (qsizetype i = 0; i < items; ++i)
        page.items.append(readItem(r));
    const qsizetype bands = r.count(kMinBandBytes, kMaxItemsPerPage);
    page.bands.reserve(bands);
    for (qsizetype i = 0; i < bands; ++i) {
        PreparedBand band;
        band.name = r.string();
        band.kind = r.enumValue(BandKind::PageFooter);
        band.top = r.measure();
        band.height = r.measure();
        page.bands.append(band);
    }
    return page;
}

} // namespace

// Copies cell by cell, so each row gets one value for each field, in the order of fieldNames.
Table tableFrom(const QString& name, const Dataset& dataset)
{
    Table table;
    table.name = name;
    table.fields = dataset.fieldNames();
    const int rows = dataset.rowCount();
    table.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVariantList row;
        row.reserve(table.fields.size());
        for (int f = 0; f < table.fields.size(); ++f)
            row.append(dataset.value(r, f));
        table.rows.append(row);
    }
    return table;
}

// The worker sends this once, before it reads its first request: the type byte and the version, 5
// bytes.
QByteArray encodeReady()
{
    Writer w;
    w.u8(quint8(MessageType::Ready));
    w.u32(kProtocolVersion);
    return w.take();
}

void decodeReady(const QByteArray& payload)
{
    Reader r(payload);
    type(r, MessageType::Ready);
    // Only an equal version is accepted, neither an older nor a newer one.
    if (r.u32() != kProtocolVersion)
        malformed("protocol version");
    r.end();
}

// The path and the template bytes are both written whatever hasData says, so the layout does not
// vary. Each row carries its own count of values.
QByteArray encodeRequest(const RenderRequest& request)
{
    Writer w;
    w.u8(quint8(MessageType::Request));
    w.string(request.templatePath);
    w.boolean(request.hasData);
    w.bytes(request.templateData);
    w.count(request.datasets.size());
    for (const Table& table : request.datasets) {
        w.string(table.name);
        w.count(table.fields.size());
        for (const QString& field : table.fields)
            w.string(field);
        w.count(table.rows.size());
        for (const QVariantList& row : table.rows) {
            w.count(row.size());
            for (const QVariant& value : row)
                writeVariant(w, value);
        }
    }
    w.count(request.variables.size());
    for (const Variable& v : request.variables) {
        w.string(v.name);
        w.string(v.expression);
    }
    w.string(request.printerName);
    w.i32(request.scriptBudgetMs);
    w.i32(request.cpuSeconds);
    return w.take();
}

RenderRequest decodeRequest(const QByteArray& payload)
{
    // High enough that the bytes left are the bound that matters for the counts below.
    constexpr qsizetype kMax = std::numeric_limits<qint32>::max();
    Reader r(payload);
    type(r, MessageType::Request);
    RenderRequest request;
    request.templatePath = r.string();
    request.hasData = r.boolean();
    request.templateData = r.bytes();
    // An empty table takes 12 bytes: the length of its name and the counts of its fields and rows.
    const qsizetype tables = r.count(12, kMax);
    for (qsizetype t = 0; t < tables; ++t) {
        Table table;
        table.name = r.string();
        const qsizetype fields = r.count(4, kMax);
        for (qsizetype f = 0; f < fields; ++f)
            table.fields.append(r.string());
        const qsizetype rows = r.count(4, kMax);
        for (qsizetype i = 0; i < rows; ++i) {
            QVariantList row;
            // One byte is the least a value takes: a Null is its tag alone.
            const qsizetype values = r.count(1, kMax);
            row.reserve(values);
            for (qsizetype v = 0; v < values; ++v)
                row.append(readVariant(r));
            table.rows.append(row);
        }
        request.datasets.append(table);
    }
    // Two empty strings, name and expression, take 8 bytes.
    const qsizetype variables = r.count(8, kMax);
    for (qsizetype i = 0; i < variables; ++i) {
        Variable v;
        v.name = r.string();
        v.expression = r.string();
        request.variables.append(v);
    }
    request.printerName = r.string();
    request.scriptBudgetMs = r.i32();
    request.cpuSeconds = r.i32();
    r.end();
    return request;
}

// Every field is written whatever the status. Size is not limited here: the worker measures the
// result and sends a Failed reply in its place when it exceeds kMaxReplyBytes.
QByteArray encodeReply(const RenderReply& reply)
{
    Writer w;
    w.u8(quint8(MessageType::Reply));
    w.u8(quint8(reply.status));
    w.i32(reply.errorKind);
    w.string(reply.message);
    w.bytes(reply.templateData);
    w.string(reply.fileName);
    w.count(reply.pages.size());
    for (const PreparedPage& page : reply.pages)
        writePage(w, page);
    return w.take();
}

RenderReply decodeReply(const QByteArray& payload)
{
    Reader r(payload);
    type(r, MessageType::Reply);
    RenderReply reply;
    reply.status = r.enumValue(RenderReply::Status::Failed);
    reply.errorKind = r.i32();
    reply.message = r.string();
    reply.templateData = r.bytes();
    if (reply.templateData.size() > kMaxTemplateBytes)
        malformed("template size");
    reply.fileName = r.string();
    // An empty page takes 24 bytes: two doubles for its size and the counts of items and bands.
    const qsizetype pages = r.count(16 + 8, kMaxPages);
    reply.pages.reserve(pages);
    for (qsizetype i = 0; i < pages; ++i)
        reply.pages.append(readPage(r));
    r.end();
    return reply;
}

// Only the type byte and the lack of reply fields set this apart from a reply; decodeReply refuses
// these bytes, and decodePages refuses a reply.
QByteArray encodePages(const QList<PreparedPage>& pages)
{
    Writer w;
    w.u8(quint8(MessageType::Pages));
    w.count(pages.size());
    for (const PreparedPage& page : pages)
        writePage(w, page);
    return w.take();
}

QList<PreparedPage> decodePages(const QByteArray& data)
{
    Reader r(data);
    type(r, MessageType::Pages);
    QList<PreparedPage> pages;
    const qsizetype count = r.count(16 + 8, kMaxPages);
    pages.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        pages.append(readPage(r));
    r.end();
    return pages;
}

// The length counts the payload alone: 5 bytes of payload become 9, beginning 00 00 00 05.
QByteArray frame(const QByteArray& payload)
{
    QByteArray out;
    out.reserve(payload.size() + 4);
    char b[4];
    qToBigEndian(quint32(payload.size()), b);
    out.append(b, 4);
    out.append(payload);
    return out;
}

// buffer may hold part of a frame or several. One call takes at most one frame, so a caller
// repeats it until it returns false. On false or an exception, buffer and payload are left as they
// were.
bool takeFrame(QByteArray& buffer, quint32 maxBytes, QByteArray& payload)
{
    if (buffer.size() < 4)
        return false;
    const quint32 length = qFromBigEndian<quint32>(buffer.constData());
    if (length > maxBytes)
        throw ProtocolError(QStringLiteral("a message of %1 bytes, more than the %2 allowed")
                                .arg(length)
                                .arg(maxBytes));
    // With a length of 5, a buffer of 8 bytes holds 4 of them and has to wait; one of 12 gives up
    // 9 and keeps the 3 that begin the next frame.
    if (buffer.size() - 4 < qsizetype(length))
        return false;
    payload = buffer.mid(4, length);
    buffer.remove(0, 4 + qsizetype(length));
    return true;
}

} // namespace kalvo::report::worker
