// The activity log: its category goes to the file, one line per message, and the file stays
// within its size by rotating; nothing else of the program's logging lands there.

#include "common/ActivityLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using kalvo::ActivityLog;

namespace {

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

Q_LOGGING_CATEGORY(lcOther, "kalvo.other")

} // namespace

class TestActivityLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ActivityLog::uninstall(); }

    void oneLinePerMessage()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("logs/activity.log"));
        ActivityLog::install(path);
        QCOMPARE(ActivityLog::path(), path);
        qCInfo(lcActivity).noquote() << "ticket printed: printer \"Bar\", job 7";
        qCWarning(lcActivity).noquote() << "The ticket for printer \"Kitchen\" was not printed:\n\n"
                                           "the template is missing.";
        qCInfo(lcOther) << "not for the activity log";
        qInfo() << "nor this";
        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].endsWith(QStringLiteral(" info ticket printed: printer \"Bar\", job 7")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].contains(QStringLiteral(
                     " error The ticket for printer \"Kitchen\" was not printed: the template "
                     "is missing.")),
                 qPrintable(lines[1]));
        // Each line starts with its local time and its offset from UTC, so the hour a clock
        // change repeats stays apart.
        const QString stamp = lines[0].section(u' ', 0, 0);
        QVERIFY(QDateTime::fromString(stamp, Qt::ISODate).isValid());
        QVERIFY2(
            QRegularExpression(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$")).match(stamp).hasMatch(),
            qPrintable(stamp));
    }

    void rotatesAtItsSize()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("activity.log"));
        ActivityLog::install(path, 400, 2);
        for (int i = 0; i < 40; ++i)
            qCInfo(lcActivity).noquote() << QStringLiteral("ticket %1 printed").arg(i);
        QVERIFY(QFileInfo(path).size() <= 400);
        QVERIFY(QFileInfo(path + QStringLiteral(".1")).size() <= 400);
        QVERIFY(QFile::exists(path + QStringLiteral(".2")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".3")));
        // The newest line is in the current file, and no line was split or lost between the
        // current file and the one before it.
        const QStringList current = linesOf(path);
        QVERIFY(current.last().endsWith(QStringLiteral("ticket 39 printed")));
        const QStringList previous = linesOf(path + QStringLiteral(".1"));
        const QString lastBefore = previous.last().section(u' ', -2, -2);
        const QString firstNow = current.first().section(u' ', -2, -2);
        QCOMPARE(firstNow.toInt(), lastBefore.toInt() + 1);
    }

    // The cap holds even when the old files cannot be moved aside (a viewer holding them, or
    // something in their place), and for a line longer than the cap.
    void capHoldsWhatever_data()
    {
        QTest::addColumn<bool>("blockedRotation");
        QTest::addColumn<int>("lineLength");
        QTest::newRow("rotation blocked") << true << 30;
        QTest::newRow("one huge line") << false << 5000;
    }

    void capHoldsWhatever()
    {
        QFETCH(bool, blockedRotation);
        QFETCH(int, lineLength);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("activity.log"));
        if (blockedRotation) {
            QVERIFY(QDir().mkpath(path + QStringLiteral(".1/x")));
            QVERIFY(QDir().mkpath(path + QStringLiteral(".2/x")));
        }
        ActivityLog::install(path, 400, 2);
        for (int i = 0; i < 40; ++i)
            qCInfo(lcActivity).noquote()
                << QStringLiteral("ticket %1 ").arg(i) + QString(lineLength, QChar(0x00E9));
        QVERIFY2(QFileInfo(path).size() <= 400,
                 qPrintable(QString::number(QFileInfo(path).size())));
        const QStringList lines = linesOf(path);
        QVERIFY(!lines.isEmpty());
        QVERIFY(lines.last().contains(QStringLiteral("ticket 39 ")));
        // A cut line is still valid UTF-8.
        QVERIFY(!lines.last().contains(QChar::ReplacementCharacter));
    }

    void unwritableFileLosesOnlyTheLine()
    {
        QTemporaryDir dir;
        // A folder where the file should be: nothing can be written, and nothing breaks.
        const QString path = dir.filePath(QStringLiteral("activity.log"));
        QVERIFY(QDir().mkpath(path));
        ActivityLog::install(path);
        qCInfo(lcActivity) << "lost";
        QVERIFY(QFileInfo(path).isDir());
    }

    // A disk that fills up mid-line (here a file size limit: the write stops at the limit)
    // leaves no half line for the next one to glue onto; once the file can grow again the log
    // says how many lines are missing, then goes on.
    void fullDiskWritesWholeLinesOrNone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("activity.log"));
        ActivityLog::install(path);
        qCInfo(lcActivity).noquote() << "first line";
        const qint64 size = QFileInfo(path).size();
        QVERIFY(size > 0);

        // Past the limit a write fails with EFBIG instead of killing the process.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit tight = old;
        tight.rlim_cur = rlim_t(size + 20);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
        qCInfo(lcActivity).noquote() << "a line far longer than the twenty bytes left on disk";
        qCInfo(lcActivity).noquote() << "another line that does not fit either";
        const qint64 sizeWhileFull = QFileInfo(path).size();
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &old), 0);
        std::signal(SIGXFSZ, oldSignal);
        QCOMPARE(sizeWhileFull, size);

        qCInfo(lcActivity).noquote() << "back again";
        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].endsWith(QStringLiteral(" info first line")), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral(
                     "2 lines of this log were lost: the file could not be written")),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].endsWith(QStringLiteral(" info back again")), qPrintable(lines[2]));
    }

    // A file that was left ending mid-line (by another writer, or a crash) gets the next
    // line on a line of its own.
    void halfLineLeftInFileIsNotGluedTo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("activity.log"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("2026-12-18T01:00:00+00:00 info cut sho");
        }
        ActivityLog::install(path);
        qCInfo(lcActivity).noquote() << "whole line";
        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].endsWith(QStringLiteral(" info whole line")), qPrintable(lines[1]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("20")), qPrintable(lines[1]));
    }
};

QTEST_GUILESS_MAIN(TestActivityLog)
#include "tst_activitylog.moc"
