#include "report/worker/RenderJob.h"

#include "report/Dataset.h"
#include "report/Report.h"
#include "report/ReportError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kalvo::report::worker {

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool refuse(RenderReply& reply, const QString& path, const QString& why)
{
    reply.status = RenderReply::Status::Failed;
    reply.errorKind = int(ReportError::Kind::TemplateUnreadable);
    reply.message =
        QStringLiteral("The report template %1 cannot be used: %2.").arg(shown(path), why);
    return false;
}

QString tooLarge()
{
    return QStringLiteral("it is larger than %1 MiB").arg(kMaxTemplateBytes >> 20);
}

} // namespace

#ifdef Q_OS_UNIX
void limitProcessorTime(int seconds)
{
    if (seconds <= 0)
        return;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return;
    const rlim_t used = rlim_t(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0)
        return;
    rlim_t wanted = used + rlim_t(seconds);
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
        wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_CPU, &limit);
}
#else
void limitProcessorTime(int) {}
#endif

bool readTemplateFile(const QString& path, RenderReply& reply)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    reply.fileName = absolute;
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(absolute);
    // O_NONBLOCK: opening a pipe nobody writes to returns at once instead of waiting; the
    // type check below refuses it before any read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            reply.status = RenderReply::Status::NotFound;
            reply.message =
                QStringLiteral("The report template %1 does not exist.").arg(shown(absolute));
            return false;
        }
        return refuse(reply, absolute, QString::fromLocal8Bit(std::strerror(error)));
    }
    const auto closeFd = std::unique_ptr<int, void (*)(int*)>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return refuse(reply, absolute, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(st.st_mode))
        return refuse(reply, absolute, QStringLiteral("it is a folder"));
    if (!S_ISREG(st.st_mode))
        return refuse(reply, absolute,
                      QStringLiteral("it is not a regular file (a pipe, a device or a socket)"));
    if (st.st_size > kMaxTemplateBytes)
        return refuse(reply, absolute, tooLarge());
    // A regular file never blocks; reading one byte past the size shows a file that grew.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(reply, absolute, QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        got += n;
        if (got > kMaxTemplateBytes)
            return refuse(reply, absolute, tooLarge());
    }
    data.truncate(got);
    reply.templateData = data;
    return true;
#else
    const QFileInfo info(absolute);
    if (!info.exists()) {
        reply.status = RenderReply::Status::NotFound;
        reply.message =
            QStringLiteral("The report template %1 does not exist.").arg(shown(absolute));
        return false;
    }
    if (info.isDir())
        return refuse(reply, absolute, QStringLiteral("it is a folder"));
    if (!info.isFile())
        return refuse(reply, absolute, QStringLiteral("it is not a regular file"));
    if (info.size() > kMaxTemplateBytes)
        return refuse(reply, absolute, tooLarge());
    QFile file(absolute);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(reply, absolute, file.errorString());
    QByteArray data = file.read(kMaxTemplateBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(reply, absolute, file.errorString());
    if (data.size() > kMaxTemplateBytes)
        return refuse(reply, absolute, tooLarge());
    reply.templateData = data;
    return true;
#endif
}

RenderReply serveRequest(const RenderRequest& request)
{
    RenderReply reply;
    if (request.hasData) {
        if (request.templateData.size() > kMaxTemplateBytes) {
            refuse(reply, request.templatePath, tooLarge());
            return reply;
        }
        reply.templateData = request.templateData;
        reply.fileName = request.templatePath;
    } else if (!readTemplateFile(request.templatePath, reply)) {
        return reply;
    }

    Report report;
    std::vector<std::unique_ptr<MemoryDataset>> tables;
    try {
        report.loadFromData(reply.templateData, reply.fileName);
        for (const Variable& v : request.variables)
            report.setVariable(v.name, v.expression);
        report.printOptions().printerName = request.printerName;
        report.printOptions().showDialog = false;
        for (const Table& table : request.datasets) {
            auto dataset = std::make_unique<MemoryDataset>(table.fields);
            for (const QVariantList& row : table.rows)
                dataset->appendRow(row);
            report.registerDataset(table.name, dataset.get());
            tables.push_back(std::move(dataset));
        }
        report.setScriptTimeBudget(std::chrono::milliseconds(request.scriptBudgetMs));
        report.prepare();
    } catch (const ReportError& e) {
        reply.status = RenderReply::Status::Failed;
        reply.errorKind = int(e.kind());
        reply.message = e.message();
        // Half a ticket is never printed: pages built before a failure stay here.
        return reply;
    }
    reply.status = RenderReply::Status::Prepared;
    reply.pages = report.preparedPages();
    return reply;
}

} // namespace kalvo::report::worker
