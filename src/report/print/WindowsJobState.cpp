// The Windows spooler does not reveal a job's id to the service (PrintResult::jobId is 0), so
// no job can be followed or taken back: every answer is "cannot tell".

#include "report/print/JobState.h"

namespace kalvo::report {

JobState queryJob(const QString&, int, std::chrono::milliseconds)
{
    return {};
}

Withdrawal withdrawJob(const QString&, int, std::chrono::milliseconds)
{
    return Withdrawal::Failed;
}

} // namespace kalvo::report
