#include "report/Report.h"

#include "report/Dataset.h"
#include "report/Expressions.h"
#include "report/Preparer.h"
#include "report/Render.h"
#include "report/ReportError.h"
#include "report/TemplateFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QTemporaryFile>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kalvo::report {

struct Report::DefaultDevice
{
    QBuffer buffer;
    QPdfWriter writer{&buffer};
    DefaultDevice() { writer.setResolution(kPdfResolution); }
};

Report::Report() = default;
Report::~Report() = default;

void Report::clear()
{
    m_definition = ReportDefinition();
    m_fileName.clear();
    m_pages.clear();
}

Report::LoadResult Report::loadFromFile(const QString& path, bool raiseIfNotFound)
{
    clear();
    const QFileInfo info(path);
    QByteArray data;
    try {
        data = readTemplateFile(path);
    } catch (const ReportError& e) {
        if (e.kind() == ReportError::Kind::TemplateNotFound && !raiseIfNotFound)
            return LoadResult::NotFound;
        throw;
    }
    loadFromData(data, info.absoluteFilePath());
    return LoadResult::Loaded;
}

void Report::loadFromData(const QByteArray& data, const QString& fileName)
{
    clear();
    try {
        m_definition = readTemplate(data);
    } catch (const ReportError& e) {
        m_definition = ReportDefinition();
        throw ReportError(
            e.kind(),
            QStringLiteral("%1\nFile: %2").arg(e.message(), QDir::toNativeSeparators(fileName)),
            e.line(), e.column());
    }
    m_fileName = fileName;
}

namespace {

// Puts from in the place of to in one step: whoever opens to sees the old file or the new
// one, never a part.
bool replaceFile(const QString& from, const QString& to, QString* error)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = QStringLiteral("error %1").arg(GetLastError());
    return false;
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        // The new name in the folder survives a power cut as well.
        const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

} // namespace

void Report::saveToFile(const QString& path)
{
    // Refuses, listing them, the values the reader would refuse.
    const QByteArray data = writeTemplate(m_definition);

    // A link to the template stays a link: the file it names is the one replaced.
    const QFileInfo info(path);
    QString target = info.absoluteFilePath();
    if (info.isSymLink())
        target = info.exists() ? info.canonicalFilePath() : info.symLinkTarget();
    const QFileInfo targetInfo(target);
    const QString kept =
        targetInfo.exists() ? QStringLiteral(" The file as it was is kept.") : QString();
    const auto failed = [&](const QString& why) {
        return ReportError(ReportError::Kind::TemplateWriteFailed,
                           QStringLiteral("The report template %1 cannot be saved: %2.%3")
                               .arg(QDir::toNativeSeparators(path), why, kept));
    };
    if (targetInfo.isDir())
        throw failed(QStringLiteral("it is a directory"));

    // Written beside the old file, read back with the reader, and only then put in its place.
    QTemporaryFile temp(targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() +
                        QStringLiteral(".XXXXXX"));
    if (!temp.open())
        throw failed(temp.errorString());
    if (temp.write(data) != data.size() || !temp.flush())
        throw failed(temp.errorString());
#ifdef Q_OS_UNIX
    if (::fsync(temp.handle()) != 0)
        throw failed(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    // The old file's permissions, or those of a file anybody on the machine may read (the
    // service may run as another user than the designer).
    const QFileDevice::Permissions permissions =
        targetInfo.exists() ? targetInfo.permissions()
                            : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther;
    temp.setPermissions(permissions);
    temp.close();

    const QString readBack = [&]() -> QString {
        try {
            const QByteArray written = readTemplateFile(temp.fileName());
            if (written != data)
                return QStringLiteral("the file written does not hold what was written");
            // What the reader makes of the file must save as the very same file: nothing
            // lost, nothing that the next load reads differently.
            if (writeTemplate(readTemplate(written)) != data)
                return QStringLiteral("the file written does not read back as it was saved");
            return {};
        } catch (const ReportError& e) {
            return QStringLiteral("the file written does not read back (%1)").arg(e.message());
        }
    }();
    if (!readBack.isEmpty())
        throw failed(readBack);

    QString error;
    if (!replaceFile(temp.fileName(), target, &error))
        throw failed(error);
    temp.setAutoRemove(false);
    m_fileName = info.absoluteFilePath();
}

void Report::setVariable(const QString& name, const QString& expression)
{
    report::setVariable(m_definition.variables, name, expression);
}

QString Report::variable(const QString& name) const
{
    const int i = findVariable(m_definition.variables, name);
    return i < 0 ? QString() : m_definition.variables[i].expression;
}

void Report::registerDataset(const QString& name, const Dataset* dataset)
{
    unregisterDataset(name);
    m_datasets.append({name, dataset});
}

void Report::unregisterDataset(const QString& name)
{
    m_datasets.removeIf(
        [&](const Registered& r) { return r.name.compare(name, Qt::CaseInsensitive) == 0; });
}

QString Report::jobTitle() const
{
    if (!m_definition.name.isEmpty())
        return m_definition.name;
    return QDir::toNativeSeparators(m_fileName);
}

QPaintDevice* Report::measureDevice()
{
    if (m_measureDevice)
        return m_measureDevice;
    if (!m_defaultDevice)
        m_defaultDevice = std::make_unique<DefaultDevice>();
    return &m_defaultDevice->writer;
}

void Report::prepare()
{
    m_pages.clear();
    // The preparation works on its own copy (implicitly shared, so cheap): whatever edits
    // the model meanwhile, such as a designer opened on this report, cannot pull it away.
    const ReportDefinition definition = m_definition;

    QList<ExpressionEngine::DatasetBinding> bindings;
    QList<const Dataset*> datasets;
    for (const QString& name : definition.datasets) {
        const Dataset* found = nullptr;
        for (const Registered& r : m_datasets) {
            if (r.name.compare(name, Qt::CaseInsensitive) == 0)
                found = r.dataset;
        }
        if (!found)
            throw ReportError(ReportError::Kind::UnknownDataset,
                              QStringLiteral("The report uses the dataset \"%1\", which does not "
                                             "exist. No page was prepared.")
                                  .arg(name));
        bindings.append({name, found});
        datasets.append(found);
    }

    // Each pass starts from a fresh script engine: the script runs again, so that its
    // counters print on the second pass what a reader expects, not what the first pass left.
    // Both passes draw on one time budget: each engine carries on from what the one before
    // it spent, so that a stop names the whole budget and no rounding is lost between them.
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    std::chrono::steady_clock::duration spent{};
    bool usesTotalPages = false;
    auto runPass = [&](int totalPages) {
        ExpressionEngine js(m_budget, spent);
        js.setNow(now);
        const auto account = qScopeGuard([&] { spent = js.timeSpent(); });
        js.setup(bindings, definition.variables, definition.script);
        detail::Preparer preparer(definition, js, measureDevice(), datasets);

        // A variable or a script function may ask for the total as well as a text object.
        const auto asksForTotal = [](const QString& code) {
            return code.contains(QStringLiteral("totalpages"), Qt::CaseInsensitive);
        };
        usesTotalPages = preparer.usesTotalPages() || asksForTotal(definition.script);
        for (const Variable& variable : definition.variables)
            usesTotalPages = usesTotalPages || asksForTotal(variable.expression);
        preparer.run(m_pages, totalPages);
    };

    runPass(0);
    if (usesTotalPages) {
        // Page numbers "of N" need N: a second run knows it.
        const int total = int(m_pages.size());
        m_pages.clear();
        runPass(total);
    }
}

} // namespace kalvo::report
