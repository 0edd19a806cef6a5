// The program: one window, one thread. Without arguments it opens the room
// of the working directory; --room-dir and --listen choose another
// directory and the address to listen on. SIGTERM and SIGINT close it as
// the operator's exit does, without asking; SIGHUP is logged and ignored.

#include "common/DescriptorLimit.h"
#include "common/EventLoop.h"
#include "console/OperatorPrompt.h"
#include "console/QtTranslations.h"
#include "protocol/HostResolver.h"
#include "room/RoomHost.h"
#include "server/CommandLine.h"
#include "server/RoomLog.h"
#include "server/TMainForm.h"
#include "server/TerminationSignals.h"
#include "metrics/Monitoring.h"
#include "web/WebConsole.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTabWidget>

namespace {
const QString Description = QStringLiteral("The Kestravon card room server with its operator window.");

// Named before any application object: the help text and the window's
// title both read it, and the objects made later keep it.
void nameProgram()
{
    // The application's name is its title: a display name would be appended
    // to every window title.
    QCoreApplication::setApplicationName(QStringLiteral("梭哈服务器"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KP_VERSION));
}
} // namespace

int main(int argc, char *argv[])
{
    EventLoop::useQtDispatcher();
    // Every client connection holds a descriptor.
    DescriptorLimit::raiseToHard();
    nameProgram();
    CommandLine::answerHelpAndVersion(argc, argv, Description);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (!installQtTranslations(app))
        qCWarning(roomLog) << "Qt's translations are missing (package qt6-translations-l10n): standard buttons read in English";
    const ProgramOptions options = CommandLine::take(app, Description);

    TerminationSignals terminationSignals;
    MessageBoxPrompt prompt;
    SystemHostResolver resolver;
    RoomHost::Options hostOptions;
    hostOptions.listenAddress = options.listenAddress;
    RoomHost host(resolver, hostOptions);
    TMainForm::Services services;
    services.prompt = &prompt;
    services.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();

    TMainForm form(host, services);
    QString webError;
    const std::unique_ptr<WebConsole> web = WebConsole::fromIni(host, hostOptions.iniPath, &webError);
    if (!webError.isEmpty())
        form.errorText(webError, ErrorSource::Network);
    QString metricsError;
    const std::unique_ptr<Monitoring> monitoring = Monitoring::fromIni(host, hostOptions.iniPath, &metricsError);
    if (!metricsError.isEmpty())
        form.errorText(metricsError, ErrorSource::Network);
    if (monitoring && web)
        monitoring->watch(web->server());
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &form, [&form](int signalNumber) {
        RoomLog::stopping(signalNumber);
        form.shutDown();
    });
    QObject::connect(&terminationSignals, &TerminationSignals::hangUp, &form, &RoomLog::hangUpIgnored);
    // bench/run measures the room with a given tab in front ("TabSheet2":
    // the traffic list); nothing else reads this variable.
    const QString tab = qEnvironmentVariable("KP_BENCH_TAB");
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("PageControl"));
    if (QWidget *page = tab.isEmpty() || !pages ? nullptr : pages->findChild<QWidget *>(tab))
        pages->setCurrentWidget(page);
    form.show();
    return app.exec();
}
