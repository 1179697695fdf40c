#pragma once

// Which jobs the fixture's CUPS received since a point in a test, and what each one printed.

#include "support/CupsCapture.h"

#include <QDir>
#include <QList>
#include <QString>
#include <algorithm>
#include <QThread>
#include <cups/cups.h>

namespace kalvo::test {

// Whether CUPS knows a job with this id, in any queue and state.
// How many job ids in a row may be missing (cancelled and purged) between two jobs.
inline constexpr int kJobIdGap = 5;

inline bool jobExists(int id)
{
    // Only the spooler's "no such job" is a no: a request that failed on the way (the
    // default connection closed by the spooler while idle, a spooler busy with another test's
    // queue) is asked again, or a test would read an accepted ticket as missing.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(id);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                     uri.constData());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
        const ipp_status_t status = cupsLastError();
        if (status <= IPP_STATUS_OK_EVENTS_COMPLETE)
            return true;
        if (status == IPP_STATUS_ERROR_NOT_FOUND)
            return false;
        QThread::msleep(100);
    }
    return false;
}

// The highest job id CUPS knows, in any queue and state; jobs after it are new. CUPS lists
// only so many jobs, so the list and the capture folder give a start and ids are probed
// upwards from there (ids are handed out in order).
inline int lastJobId()
{
    int last = 0;
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    for (int i = 0; i < count; ++i)
        last = std::max(last, jobs[i].id);
    cupsFreeJobs(count, jobs);
    const QStringList kept = QDir(captureDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : kept)
        last = std::max(last, name.toInt());
    // A job cancelled and purged leaves a gap in the ids (another test's given-up job, say):
    // a few missing ids in a row do not end the probe.
    for (int ahead = 1; ahead <= kJobIdGap; ++ahead) {
        if (jobExists(last + ahead)) {
            last += ahead;
            ahead = 0;
        }
    }
    return last;
}

struct CapturedTicket
{
    int jobId = 0;
    QString printer;
    QString title;
    // pdftotext -layout of the whole document.
    QString text;
};

// Every job CUPS took after `since`, in job order, each read back once the capture back-end
// has kept it.
// The ids of every job CUPS took after `since`, in order, whatever the spooler's job list
// shows (it stops at its cap in a long run).
inline QList<int> jobIdsSince(int since)
{
    QList<int> ids;
    for (int id = since + 1, missing = 0; missing < kJobIdGap; ++id) {
        if (jobExists(id)) {
            ids.append(id);
            missing = 0;
        } else {
            ++missing;
        }
    }
    return ids;
}

// A job's state and name as CUPS has them; state 0 when CUPS does not know the job.
struct JobInfo
{
    int state = 0;
    QString title;
};
inline JobInfo jobInfo(int id)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const QByteArray uri = "ipp://localhost/jobs/" + QByteArray::number(id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    JobInfo info;
    if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
        info.state = ippGetInteger(state, 0);
    if (ipp_attribute_t* name = ippFindAttribute(response, "job-name", IPP_TAG_NAME))
        info.title = QString::fromUtf8(ippGetString(name, 0, nullptr));
    ippDelete(response);
    return info;
}

inline QList<CapturedTicket> ticketsSince(int since)
{
    const QList<int> ids = jobIdsSince(since);
    QList<CapturedTicket> tickets;
    for (int id : ids) {
        const QString folder = capturedJob(id);
        CapturedTicket t;
        t.jobId = id;
        t.printer = captured(folder, QStringLiteral("printer"));
        t.title = captured(folder, QStringLiteral("title"));
        t.text = run(
            QStringLiteral("pdftotext"),
            {QStringLiteral("-layout"), folder + QStringLiteral("/document"), QStringLiteral("-")});
        tickets.append(t);
    }
    return tickets;
}

} // namespace kalvo::test
