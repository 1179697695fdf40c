#include "common/ActivityLog.h"
#include "common/ui/Guard.h"
#include "shell/MainForm.h"

#include <QApplication>
#include <QProcessEnvironment>

namespace {

// The last line of defence: every entry from the event loop has its own guard, but an
// exception must never unwind through Qt, whatever handler forgot one.
class Application : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        bool result = false;
        kalvo::guarded(nullptr, [&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

} // namespace

// The service's settings come from config.db alone. libpq would otherwise take a host, a
// database, a user or options from PG* variables wherever a setting is left empty.
void forgetLibpqEnvironment()
{
    const QStringList names = QProcessEnvironment::systemEnvironment().keys();
    for (const QString& name : names) {
        if (name.startsWith(u"PG"))
            qunsetenv(name.toLocal8Bit().constData());
    }
}

int main(int argc, char* argv[])
{
    forgetLibpqEnvironment();
    Application app(argc, argv);
    // The name only, no display name: Qt would add a display name to every window title, and
    // the main window's caption would read "Kalvo Print Service  190905 — Kalvo Print
    // Service", cut short in its narrow title bar. Boxes take the name as their title.
    QApplication::setApplicationName(QStringLiteral("Kalvo Print Service"));
    kalvo::ActivityLog::install(kalvo::ActivityLog::defaultPath());

    kalvo::TfrmMain frmMain({});
    frmMain.FormCreate();
    frmMain.show();
    return QApplication::exec();
}
