#include "common/ActivityLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <algorithm>

Q_LOGGING_CATEGORY(lcActivity, "kalvo.activity", QtInfoMsg)

namespace kalvo {

namespace {

struct LogState
{
    QMutex mutex;
    QString path;
    qint64 maxBytes = ActivityLog::defaultMaxBytes;
    int keptFiles = ActivityLog::defaultKeptFiles;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    // Lines that could not be written since the last one that could.
    qint64 lost = 0;
};

LogState& state()
{
    static LogState s;
    return s;
}

QString rotated(const QString& path, int n)
{
    return path + u'.' + QString::number(n);
}

void rotate(const LogState& s)
{
    QFile::remove(rotated(s.path, s.keptFiles));
    for (int n = s.keptFiles - 1; n >= 1; --n)
        QFile::rename(rotated(s.path, n), rotated(s.path, n + 1));
    if (s.keptFiles > 0)
        QFile::rename(s.path, rotated(s.path, 1));
    else
        QFile::remove(s.path);
}

// The bytes of text, cut to at most `most` without splitting a UTF-8 sequence.
QByteArray utf8Within(const QString& text, qint64 most)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= most)
        return bytes;
    qsizetype end = qsizetype(std::max<qint64>(most, 0));
    while (end > 0 && (uchar(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

// Appends bytes to the file at path whole or not at all: a write cut short (a full disk, a
// file size limit) is taken back, so the next line never glues onto half of this one. A file
// left ending mid-line all the same (the take-back failed too) gets the line on a new line.
bool appendWhole(const QString& path, QByteArray bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const qint64 before = file.size();
    if (before > 0) {
        char last = '\n';
        if (file.seek(before - 1) && file.read(&last, 1) == 1 && last != '\n')
            bytes.prepend('\n');
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written == bytes.size())
        return true;
    file.resize(before);
    return false;
}

QByteArray lineOf(const LogState& s, QtMsgType type, const QString& message)
{
    QString text = message;
    // One line per event, whatever the message holds.
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    const QString level =
        type == QtInfoMsg || type == QtDebugMsg ? QStringLiteral("info") : QStringLiteral("error");
    // With the offset from UTC, so the two 02:30s of a clock change stay apart.
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray head =
        (now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate) + u' ' + level + u' ')
            .toUtf8();
    // A line never outgrows the file's cap.
    return head + utf8Within(text.simplified(), s.maxBytes - head.size() - 1) + '\n';
}

bool writeLine(LogState& s, const QByteArray& line)
{
    if (line.size() > s.maxBytes)
        return false;
    if (QFileInfo(s.path).size() + line.size() > s.maxBytes) {
        rotate(s);
        // When the old files cannot be moved aside (held open, or in the way), the history
        // is dropped rather than the cap.
        if (QFileInfo::exists(s.path)) {
            QFile full(s.path);
            if (!full.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
        }
    }
    return appendWhole(s.path, line);
}

void write(LogState& s, QtMsgType type, const QString& message)
{
    if (s.lost > 0) {
        // The gap is told before the next line, so a reader knows the log is not whole.
        const QString gap =
            s.lost == 1
                ? QStringLiteral("1 line of this log was lost: the file could not be written")
                : QStringLiteral("%1 lines of this log were lost: the file could not be written")
                      .arg(s.lost);
        if (!writeLine(s, lineOf(s, QtWarningMsg, gap))) {
            ++s.lost;
            return;
        }
        s.lost = 0;
    }
    if (!writeLine(s, lineOf(s, type, message)))
        ++s.lost;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& s = state();
    if (context.category && qstrcmp(context.category, lcActivity().categoryName()) == 0) {
        const QMutexLocker lock(&s.mutex);
        write(s, type, message);
        return;
    }
    if (s.previous)
        s.previous(type, context, message);
}

} // namespace

QString ActivityLog::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder).filePath(QStringLiteral("activity.log"));
}

void ActivityLog::install(const QString& path, qint64 maxBytes, int keptFiles)
{
    LogState& s = state();
    {
        const QMutexLocker lock(&s.mutex);
        s.path = path;
        s.maxBytes = maxBytes;
        s.keptFiles = keptFiles;
        s.lost = 0;
        QDir().mkpath(QFileInfo(path).absolutePath());
    }
    if (!s.installed) {
        s.previous = qInstallMessageHandler(handler);
        s.installed = true;
    }
}

void ActivityLog::uninstall()
{
    LogState& s = state();
    if (!s.installed)
        return;
    qInstallMessageHandler(s.previous);
    s.installed = false;
    const QMutexLocker lock(&s.mutex);
    s.path.clear();
}

QString ActivityLog::path()
{
    LogState& s = state();
    const QMutexLocker lock(&s.mutex);
    return s.path;
}

int ActivityLog::countLines(QDate day, const QString& text)
{
    QString path;
    int kept = 0;
    {
        LogState& s = state();
        const QMutexLocker lock(&s.mutex);
        path = s.path;
        kept = s.keptFiles;
    }
    if (path.isEmpty())
        return 0;
    const QByteArray prefix = day.toString(Qt::ISODate).toUtf8() + 'T';
    const QByteArray wanted = text.toUtf8();
    int count = 0;
    for (int i = 0; i <= kept; ++i) {
        QFile file(i == 0 ? path : path + u'.' + QString::number(i));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(prefix) && line.contains(wanted))
                ++count;
        }
    }
    return count;
}

} // namespace kalvo
