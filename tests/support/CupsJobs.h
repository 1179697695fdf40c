#pragma once

// Which jobs the fixture's CUPS received since a point in a test, and what each one printed.

#include "support/CupsCapture.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <cups/cups.h>

namespace kalvo::test {

// The highest job id CUPS knows, in any queue and state; jobs after it are new.
inline int lastJobId()
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    int last = 0;
    for (int i = 0; i < count; ++i)
        last = std::max(last, jobs[i].id);
    cupsFreeJobs(count, jobs);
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
inline QList<CapturedTicket> ticketsSince(int since)
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    QList<int> ids;
    for (int i = 0; i < count; ++i) {
        if (jobs[i].id > since)
            ids.append(jobs[i].id);
    }
    cupsFreeJobs(count, jobs);
    std::sort(ids.begin(), ids.end());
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
