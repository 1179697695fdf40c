// Any bytes as a template file: the reader either returns a model or raises TemplateDamaged,
// never crashes or hangs, and what it returns survives a save and a second read unchanged.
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
        if (e.kind() != ReportError::Kind::TemplateWriteFailed)
            std::abort();
        return 0; // text a template cannot store: refused, not written broken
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
