/*
 * Fetches the raw bytes of a template from disk and turns failures into a ReportError, without
 * parsing anything. On Unix the path is examined, opened without blocking, examined again through
 * the descriptor and then read in a bounded loop; elsewhere QFileInfo and QFile make similar
 * checks. Both branches test the size before reading and again on the bytes they got.
 */
#include "report/TemplateFile.h"

#include "report/ReportError.h"
#include "report/TemplateFileInternals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kalvo::report {

namespace {

[[noreturn]] void unreadable(const QString& path, const QString& what)
{
    throw ReportError(ReportError::Kind::TemplateUnreadable,
                      QStringLiteral("The report template %1 %2.")
                          .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), what));
}

[[noreturn]] void tooLarge(const QString& path)
{
    unreadable(path, QStringLiteral("is larger than %1 MiB, more than any report template")
                         .arg(detail::mib(bounds::kMaxTemplateFileBytes)));
}

} // namespace

QByteArray readTemplateFile(const QString& path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // Look before opening: opening a FIFO waits for a writer, and opening a device may do
    // anything the device does.
    struct stat before;
    // stat() follows links, so a link is judged by its target and a dangling one counts as not
    // found.
    if (::stat(native.constData(), &before) != 0) {
        // Kept at once, since the calls that build the message may change errno.
        const int error = errno;
        // ENOTDIR means that a parent in the path is not a directory, so nothing can exist there
        // either.
        if (error == ENOENT || error == ENOTDIR)
            throw ReportError(
                ReportError::Kind::TemplateNotFound,
                QStringLiteral("The report template %1 does not exist.")
                    .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
        unreadable(path, QStringLiteral("cannot be opened: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (S_ISDIR(before.st_mode))
        unreadable(path, QStringLiteral("is a directory"));
    if (!S_ISREG(before.st_mode))
        unreadable(path, QStringLiteral("is not a regular file"));
    if (before.st_size > bounds::kMaxTemplateFileBytes)
        tooLarge(path);
    // Non-blocking all the same: the path may have been replaced by a FIFO since.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        unreadable(path, QStringLiteral("cannot be opened: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat opened;
    // Asks about the file that was really opened, not about what the path names by now.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        unreadable(path, QStringLiteral("is not a regular file"));
    // Never more than one byte past the limit, whatever the size said (a file that grows
    // while it is read, a file of the kernel's that gives its size as 0).
    QByteArray data(bounds::kMaxTemplateFileBytes + 1, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < data.size()) {
        const ssize_t n = ::read(fd, data.data() + total, size_t(data.size() - total));
        if (n == 0)
            break;
        if (n < 0) {
            // A signal came before any byte was read; total is unchanged, so the same read is
            // tried again.
            if (errno == EINTR)
                continue;
            unreadable(path, QStringLiteral("cannot be read: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        total += n;
    }
    // Exactly 16777216 bytes pass; the one extra byte in the buffer is what reveals a longer file.
    if (total > bounds::kMaxTemplateFileBytes)
        tooLarge(path);
    // Cuts off the uninitialised tail; an empty file gives an empty array, not an error.
    data.truncate(total);
    return data;
#else
    const QFileInfo info(path);
    if (!info.exists())
        throw ReportError(ReportError::Kind::TemplateNotFound,
                          QStringLiteral("The report template %1 does not exist.")
                              .arg(QDir::toNativeSeparators(info.absoluteFilePath())));
    if (info.isDir())
        unreadable(path, QStringLiteral("is a directory"));
    if (!info.isFile())
        unreadable(path, QStringLiteral("is not a regular file"));
    if (info.size() > bounds::kMaxTemplateFileBytes)
        tooLarge(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        unreadable(path, QStringLiteral("cannot be opened: %1").arg(file.errorString()));
    const QByteArray data = file.read(bounds::kMaxTemplateFileBytes + 1);
    // read() gives an empty array both for an empty file and on failure; only error() tells them
    // apart.
    if (file.error() != QFileDevice::NoError)
        unreadable(path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    if (data.size() > bounds::kMaxTemplateFileBytes)
        tooLarge(path);
    return data;
#endif
}

} // namespace kalvo::report
