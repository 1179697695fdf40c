#pragma once

#include <QDate>
#include <QLoggingCategory>
#include <QString>

// What the service did, for the question "where did order 1234 go?": one line per ticket and
// one per failure. Written through Qt's logging under this category; ActivityLog::install()
// sends the category to a size-capped, rotating file.
Q_DECLARE_LOGGING_CATEGORY(lcActivity)

namespace kalvo {

class ActivityLog
{
public:
    static constexpr qint64 defaultMaxBytes = 1024 * 1024;
    static constexpr int defaultKeptFiles = 4;

    // activity.log in the user's application data folder (~/.local/share/<application>/ on
    // Linux, %APPDATA%\<application>\ on Windows).
    static QString defaultPath();

    // From now on every message of lcActivity goes to the file at path, one line each with
    // its time; other messages go where they went before. When the file would grow past
    // maxBytes it becomes path.1 (path.1 becomes path.2, and so on; keptFiles old files are
    // kept). A file that cannot be written loses the line, never the service.
    static void install(const QString& path, qint64 maxBytes = defaultMaxBytes,
                        int keptFiles = defaultKeptFiles);
    // Back to the handler that was there before install() (tests).
    static void uninstall();
    // The file install() writes to; empty when not installed.
    static QString path();
    // How many lines of the file and its kept old files were written on day (local time)
    // and contain text; 0 when not installed.
    static int countLines(QDate day, const QString& text);
};

} // namespace kalvo
