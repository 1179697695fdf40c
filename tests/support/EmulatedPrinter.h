#pragma once

// The CUPS fixture's driverless printers: ippeveprinter behind queues made with
// "lpadmin -m everywhere" (Roll80, OfficeA4). Each keeps the PWG raster it receives; this
// reads back what a job put on paper.

#include "support/CupsCapture.h"
#include "support/PwgRaster.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cups/cups.h>

namespace kalvo::test {

// Empty when the fixture runs the emulated printers; otherwise why not ("they need root").
inline QString emulatedPrintersMissing()
{
    if (!qEnvironmentVariableIsEmpty("KALVO_CUPS_EMULATOR_DIR"))
        return {};
    const QString why = qEnvironmentVariable("KALVO_CUPS_EMULATOR_MISSING");
    return why.isEmpty() ? QStringLiteral("the CUPS fixture is not running") : why;
}

// The documents the printer behind queue has kept, oldest first.
inline QStringList emulatedDocuments(const QString& queue)
{
    const QDir dir(qEnvironmentVariable("KALVO_CUPS_EMULATOR_DIR") + u'/' + queue);
    QStringList files = dir.entryList({QStringLiteral("*.pwg")}, QDir::Files);
    // Named "<the printer's job number>-<job name>.pwg".
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        return a.section(u'-', 0, 0).toInt() < b.section(u'-', 0, 0).toInt();
    });
    for (QString& file : files)
        file = dir.filePath(file);
    return files;
}

// CUPS's state of job jobId, asked for that one job (CUPS's job list is not complete).
inline ipp_jstate_t jobState(int jobId)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    const auto state = ipp_jstate_t(
        ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
    ippDelete(response);
    return state;
}

// CUPS's state of job jobId once it is done with it (completed, canceled or aborted);
// IPP_JSTATE_PROCESSING when it is still not done after a minute.
inline ipp_jstate_t finishedJobState(int jobId)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const ipp_jstate_t state = jobState(jobId);
        if (state >= IPP_JSTATE_CANCELED)
            return state;
        if (waited.elapsed() > 60000)
            return IPP_JSTATE_PROCESSING;
        QThread::msleep(100);
    }
}

// What an emulated printer received for one job.
struct Received
{
    ipp_jstate_t state = IPP_JSTATE_PENDING; // CUPS's final state of the job
    QStringList documents;                   // the documents new since `before`
    QList<RasterPage> pages;                 // the pages of the one new document
    QString error;                           // the raster could not be read
};

// Waits for CUPS to finish jobId, then reads what the printer behind queue kept since
// `before` (emulatedDocuments() taken before the job was sent).
inline Received receivedBy(const QString& queue, int jobId, const QStringList& before)
{
    Received received;
    received.state = finishedJobState(jobId);
    for (const QString& file : emulatedDocuments(queue)) {
        if (!before.contains(file))
            received.documents.append(file);
    }
    if (received.documents.size() == 1) {
        QFile file(received.documents.constFirst());
        if (file.open(QIODevice::ReadOnly))
            received.pages = readPwgRaster(file.readAll(), &received.error);
        else
            received.error = file.errorString();
    }
    return received;
}

} // namespace kalvo::test
