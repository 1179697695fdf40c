// Any bytes as a template file: the reader either returns a model or raises TemplateDamaged,
// never crashes or hangs, and what it returns is saved (the writer refuses nothing the reader
// accepts) and survives a second read unchanged.
#include "report/ReportError.h"
#include "report/TemplateFile.h"

#include <cstdio>
#include <cstdlib>

using namespace kalvo::report;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ReportDefinition first;
    try {
        first = readTemplate(bytes);
    } catch (const ReportError& e) {
        if (e.kind() != ReportError::Kind::TemplateDamaged)
            std::abort();
        return 0;
    }
    QByteArray written;
    try {
        written = writeTemplate(first);
    } catch (const ReportError& e) {
        // Reader and writer share their bounds: what one reads, the other writes. (Only a
        // file near the size limit could grow past it when written, and no fuzz input is
        // that large.)
        std::fprintf(stderr, "the writer refuses what the reader read: %s\n", e.what());
        std::abort();
    }
    try {
        if (!(readTemplate(written) == first)) {
            std::fprintf(stderr, "round trip changed the model:\n%s\n", written.constData());
            std::abort();
        }
    } catch (const ReportError& e) {
        std::fprintf(stderr, "a saved template does not read back: %s\n%s\n", e.what(),
                     written.constData());
        std::abort();
    }
    return 0;
}
