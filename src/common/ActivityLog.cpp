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

void write(LogState& s, QtMsgType type, const QString& message)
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
    const QByteArray line =
        head + utf8Within(text.simplified(), s.maxBytes - head.size() - 1) + '\n';
    if (line.size() > s.maxBytes)
        return;
    if (QFileInfo(s.path).size() + line.size() > s.maxBytes) {
        rotate(s);
        // When the old files cannot be moved aside (held open, or in the way), the history
        // is dropped rather than the cap.
        if (QFileInfo::exists(s.path)) {
            QFile full(s.path);
            if (!full.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
        }
    }
    QFile file(s.path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line);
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
