#pragma once

#include "common/Errors.h"
#include "report/Dataset.h"
#include "report/Model.h"
#include "report/Prepared.h"
#include "report/TemplateBounds.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kalvo::report::worker {

// The messages between the service and its render worker. Each message travels as one frame:
// a 4-byte big-endian length, then that many bytes of payload; the payload's first byte says
// what it is. Numbers are big-endian, texts UTF-8 with a 4-byte length, doubles as their IEEE
// bits. Every count and length read is checked against what is left of the payload, so a
// damaged or hostile message raises ProtocolError instead of allocating what it claims.

inline constexpr quint32 kProtocolVersion = 1;
// The largest request the worker accepts (the datasets of a ticket are a few KiB).
inline constexpr quint32 kMaxRequestBytes = 64u << 20;
// The largest reply the service accepts: prepared pages, their pictures as raw pixels, and
// the template the worker read.
inline constexpr quint32 kMaxReplyBytes = 96u << 20;
// The largest template the worker reads or is sent: the template file's own limit.
inline constexpr qint64 kMaxTemplateBytes = bounds::kMaxTemplateFileBytes;
// What the service takes from a reply at most, whatever the bytes would allow.
inline constexpr int kMaxPages = 1000;
inline constexpr int kMaxItemsPerPage = 100000;
inline constexpr int kMaxImageSide = 20000;
// The longest text of one item. A text is laid out only when it is drawn, and the service
// draws the pages outside any limit: a text of millions of characters would hold it up for
// many seconds and take hundreds of MiB. A ticket's texts are a few hundred characters.
inline constexpr qsizetype kMaxItemTextLength = 100000;

// How the worker ends when it cannot go on: its exit code tells the service why.
inline constexpr int kExitOutOfMemory = 86;
inline constexpr int kExitProtocol = 87;

// Pages is no message: it heads prepared pages kept on disk (encodePages).
enum class MessageType : quint8 { Ready = 1, Request = 2, Reply = 3, Pages = 4 };

class ProtocolError : public kalvo::Error
{
public:
    using Error::Error;
};

// A table of values as a template reads it: field names and rows of values in field order.
struct Table
{
    QString name;
    QStringList fields;
    QList<QVariantList> rows;
};

// The rows of any dataset as a table to send.
Table tableFrom(const QString& name, const Dataset& dataset);

struct RenderRequest
{
    // The template: a file the worker reads (path) or the template's bytes (data, when
    // hasData is set, as the designer's preview has it in memory).
    QString templatePath;
    bool hasData = false;
    QByteArray templateData;
    QList<Table> datasets;
    // Set after the template is loaded, replacing the template's own values by name.
    QList<Variable> variables;
    QString printerName;
    // The time all JavaScript of the preparation may take together.
    qint32 scriptBudgetMs = 2000;
    // Processor seconds the worker may spend on this request before the system stops it.
    qint32 cpuSeconds = 10;
};

struct RenderReply
{
    enum class Status : quint8 {
        Prepared = 0,
        // The template file does not exist.
        NotFound = 1,
        // The template was refused or failed: message (and errorKind) say why.
        Failed = 2,
    };
    Status status = Status::Failed;
    // A ReportError::Kind when the engine raised it, -1 otherwise.
    qint32 errorKind = -1;
    QString message;
    // The template as the worker read it and the full path it was read from.
    QByteArray templateData;
    QString fileName;
    QList<PreparedPage> pages;
};

QByteArray encodeReady();
QByteArray encodeRequest(const RenderRequest& request);
QByteArray encodeReply(const RenderReply& reply);

// Raise ProtocolError for anything malformed, out of range or with bytes left over.
void decodeReady(const QByteArray& payload);
RenderRequest decodeRequest(const QByteArray& payload);
RenderReply decodeReply(const QByteArray& payload);

// Prepared pages on their own, as the service keeps a ticket it sent: the same encoding as
// a reply's pages, with the same checks when read back.
QByteArray encodePages(const QList<PreparedPage>& pages);
QList<PreparedPage> decodePages(const QByteArray& data);

// The frame around a payload.
QByteArray frame(const QByteArray& payload);
// Takes one whole frame off the front of buffer into payload. False while the frame is
// incomplete; raises ProtocolError when the announced length exceeds maxBytes, so a claimed
// length is never waited for, let alone allocated.
bool takeFrame(QByteArray& buffer, quint32 maxBytes, QByteArray& payload);

} // namespace kalvo::report::worker
