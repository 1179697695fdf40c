#pragma once

#include "report/worker/WorkerProtocol.h"

namespace kalvo::report::worker {

// What the render worker does with one request, in the worker process: read the template
// (a file with the checks below, or the bytes given), load it, set the variables, prepare it
// over the given tables and answer with the pages, or with why there are none. Template
// errors are answers, not exceptions.
RenderReply serveRequest(const RenderRequest& request);

// Reads a template file for the worker with the template reader's own checks
// (report::readTemplateFile: only a regular file up to the template limit, and opening never
// waits). A missing file answers NotFound. Fills reply.templateData and reply.fileName, or
// sets the status and message and returns false.
bool readTemplateFile(const QString& path, RenderReply& reply);

// The processor-time backstop for one request: the system ends the process with SIGXCPU once
// it has spent `seconds` more than it has so far (RLIMIT_CPU counts the whole life of the
// process, so the limit moves with every request). Nothing on systems without it.
void limitProcessorTime(int seconds);

} // namespace kalvo::report::worker
