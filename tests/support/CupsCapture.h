#pragma once

// Reading back what the CUPS fixture's capture back-end kept of a job, and the poppler tools
// that look into a captured PDF.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QStringList>
#include <QTest>

namespace kalvo::test {

// Runs a command-line tool and returns its standard output; *ok tells whether it succeeded
// (without ok, a failure is logged).
inline QString run(const QString& program, const QStringList& arguments, bool* ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    const bool success =
        finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok) {
        *ok = success;
    } else if (!success) {
        qWarning().noquote() << program << arguments.join(u' ')
                             << "failed:" << QString::fromUtf8(process.readAllStandardError());
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline QString captureDir()
{
    return qEnvironmentVariable("KALVO_CUPS_CAPTURE_DIR");
}

// True when scripts/fixtures/cups.sh is running for this test run.
inline bool cupsFixtureRunning()
{
    return !qEnvironmentVariableIsEmpty("CUPS_SERVER") && !captureDir().isEmpty();
}

// Waits for the capture back-end to finish job jobId; returns its folder.
inline QString capturedJob(int jobId)
{
    const QString folder = captureDir() + u'/' + QString::number(jobId);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder), 30000); }();
    return folder;
}

// One file the back-end kept of a job (document, title, copies, options, printer, format).
inline QString captured(const QString& jobFolder, const QString& file)
{
    QFile f(jobFolder + u'/' + file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing ") + file + u'>';
    return QString::fromUtf8(f.readAll());
}

// The text of each page; a page more than expected shows as one more entry.
inline QStringList pageTexts(const QString& pdf, int pages)
{
    QStringList texts;
    for (int page = 1; page <= pages; ++page) {
        const QString n = QString::number(page);
        texts.append(
            run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), n, QStringLiteral("-l"), n,
                                              QStringLiteral("-layout"), pdf, QStringLiteral("-")})
                .trimmed());
    }
    const QString extra = QString::number(pages + 1);
    bool ok = true;
    const QString beyond = run(
        QStringLiteral("pdftotext"),
        {QStringLiteral("-f"), extra, QStringLiteral("-l"), extra, pdf, QStringLiteral("-")}, &ok);
    if (!beyond.trimmed().isEmpty())
        texts.append(beyond.trimmed());
    return texts;
}

// Each page's size in points, as pdfinfo reads it.
inline QList<QSizeF> pageSizesPt(const QString& pdf, int pages)
{
    const QString info =
        run(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                        QStringLiteral("-l"), QString::number(pages), pdf});
    QList<QSizeF> sizes;
    static const QRegularExpression line(
        QStringLiteral("^Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts"),
        QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(info); it.hasNext();) {
        const auto match = it.next();
        sizes.append(QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()));
    }
    return sizes;
}

} // namespace kalvo::test
