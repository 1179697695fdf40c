#pragma once

#include "report/worker/RenderWorkerClient.h"

#include <QEventLoop>
#include <optional>

namespace kalvo::test {

// One render request waited for on a loop of its own, for tests and tools whose own event
// loop is not running at that point. Raises the request's RenderError, as the outcome says.
inline report::worker::RenderResult renderAndWait(report::worker::RenderWorkerClient& client,
                                                  report::worker::RenderRequest request)
{
    std::optional<report::worker::RenderOutcome> outcome;
    QEventLoop loop;
    client.render(std::move(request), [&](report::worker::RenderOutcome o) {
        outcome = std::move(o);
        loop.quit();
    });
    // The client's own deadline ends every request, so the loop always ends.
    if (!outcome)
        loop.exec();
    if (outcome->error)
        throw *outcome->error;
    return std::move(*outcome->result);
}

} // namespace kalvo::test
