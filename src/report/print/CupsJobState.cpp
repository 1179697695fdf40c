// A job's state and its printer's, and taking a job back, through IPP requests on a
// connection of our own with a deadline (CupsConnection.h), never on CUPS_HTTP_DEFAULT.

#include "report/print/JobState.h"

#include "report/print/CupsConnection.h"

#include <memory>

namespace kalvo::report {

namespace {

struct IppDeleter
{
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// Collects the values of a keyword attribute. An absent attribute gives an empty list, and so does
// "none", the IPP keyword for having no reason, so a caller can take an empty list as nothing to
// report.
QStringList keywords(ipp_t* response, const char* name)
{
    QStringList values;
    ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
    for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
        const char* value = ippGetString(attribute, i, nullptr);
        if (value && qstrcmp(value, "none") != 0)
            values << QString::fromUtf8(value);
    }
    return values;
}

// Builds one request, sends it and returns the response, or null when none came. The connection
// must be open: a null http_t means the shared default connection to libcups. Each use of call()
// restarts the clock, so every request has the full time limit. A jobId of 0 leaves the id out,
// for requests about the printer.
IppPtr ask(Connection& connection, ipp_op_t operation, const char* uriName,
           const QByteArray& uri, int jobId, std::initializer_list<const char*> attributes)
{
    ipp_t* request = ippNewRequest(operation);
    // The target address comes directly after the charset and language that ippNewRequest puts in,
    // and job-id follows it, which is the order IPP expects.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, uriName, nullptr, uri.constData());
    if (jobId > 0)
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    if (attributes.size() > 0) {
        std::vector<const char*> names(attributes);
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      int(names.size()), nullptr, names.data());
    }
    // cupsDoRequest frees the request.
    return IppPtr(cupsDoRequest(connection.call(), request, "/"));
}

JobState::Job jobOf(int state)
{
    switch (state) {
    case IPP_JSTATE_PENDING:
        return JobState::Job::Pending;
    case IPP_JSTATE_HELD:
        return JobState::Job::Held;
    case IPP_JSTATE_PROCESSING:
        return JobState::Job::Processing;
    case IPP_JSTATE_STOPPED:
        return JobState::Job::Stopped;
    case IPP_JSTATE_CANCELED:
        return JobState::Job::Cancelled;
    case IPP_JSTATE_ABORTED:
        return JobState::Job::Aborted;
    case IPP_JSTATE_COMPLETED:
        return JobState::Job::Completed;
    default:
        return JobState::Job::Unknown;
    }
}

// Asks for the job first and then, unless it has finished, for its printer. A failure at any step
// returns what is known so far: with no answer about the job that is a default JobState, and with
// none about the printer the job's part still stands.
JobState query(Connection& connection, const QString& printerName, int jobId)
{
    JobState state;
    const QByteArray printerUri = queueUri(printerName.toUtf8());
    if (!connection.isOpen() || printerUri.isEmpty() || jobId <= 0)
        return state;
    // The job by its printer's address and its id, as libcups's own cancel asks for it.
    const IppPtr job = ask(connection, IPP_OP_GET_JOB_ATTRIBUTES, "printer-uri", printerUri,
                           jobId, {"job-state", "job-state-reasons"});
    if (!job)
        return state;
    const ipp_status_t status = ippGetStatusCode(job.get());
    // A definite answer, unlike silence: the scheduler has no such job. It is tested before the
    // general error check, which would otherwise return the state without it.
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
        state.job = JobState::Job::Gone;
        return state;
    }
    // IPP success codes run from 0 up to this one and errors lie above, so a qualified success,
    // such as one with ignored attributes, is still read.
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE)
        return state;
    ipp_attribute_t* jobState = ippFindAttribute(job.get(), "job-state", IPP_TAG_ENUM);
    state.job = jobState ? jobOf(ippGetInteger(jobState, 0)) : JobState::Job::Unknown;
    state.jobReasons = keywords(job.get(), "job-state-reasons");
    // A finished job no longer depends on its printer, so the second request and its possible wait
    // are spared.
    if (state.finished())
        return state;

    const IppPtr printer =
        ask(connection, IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", printerUri, 0,
            {"printer-state", "printer-state-reasons", "printer-state-message"});
    if (printer && ippGetStatusCode(printer.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        ipp_attribute_t* printerState =
            ippFindAttribute(printer.get(), "printer-state", IPP_TAG_ENUM);
        state.printerStopped =
            printerState && ippGetInteger(printerState, 0) == IPP_PSTATE_STOPPED;
        state.printerReasons = keywords(printer.get(), "printer-state-reasons");
        ipp_attribute_t* message =
            ippFindAttribute(printer.get(), "printer-state-message", IPP_TAG_TEXT);
        const char* text = message ? ippGetString(message, 0, nullptr) : nullptr;
        // simplified() trims the text and turns line breaks and runs of spaces into single spaces.
        state.printerMessage = text ? QString::fromUtf8(text).simplified() : QString();
    }
    return state;
}

} // namespace

JobState queryJob(const QString& printerName, int jobId, std::chrono::milliseconds answerWithin)
{
    Connection connection(answerWithin);
    return query(connection, printerName, jobId);
}

// Cancels the job, then reports the state it is found in. If job 12 completes just before the
// cancel arrives, the cancel is refused, the query reads Completed and the result is AlreadyDone.
// Connecting, the cancel and each query request have their own time limit, so the whole can take
// several times answerWithin.
Withdrawal withdrawJob(const QString& printerName, int jobId,
                       std::chrono::milliseconds answerWithin)
{
    Connection connection(answerWithin);
    if (!connection.isOpen() || jobId <= 0)
        return Withdrawal::Failed;
    const QByteArray name = printerName.toUtf8();
    // The final 0 cancels without purging, so the job's record is not erased before the query
    // below reads it.
    cupsCancelJob2(connection.call(), name.constData(), jobId, 0);
    // Whatever the cancel answered (a job that finished meanwhile cannot be cancelled), the
    // job's state says what became of it.
    const JobState after = query(connection, printerName, jobId);
    switch (after.job) {
    case JobState::Job::Cancelled:
    case JobState::Job::Aborted:
    case JobState::Job::Gone:
        return Withdrawal::Withdrawn;
    case JobState::Job::Completed:
        return Withdrawal::AlreadyDone;
    // Includes a job still pending, held, processing or stopped after the cancel: it might yet
    // print, so it does not count as withdrawn.
    default:
        return Withdrawal::Failed;
    }
}

} // namespace kalvo::report
