#include "server/WindowProgram.h"

#include "common/DescriptorLimit.h"
#include "common/EventLoop.h"
#include "console/OperatorPrompt.h"
#include "console/QtTranslations.h"
#include "protocol/HostResolver.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "service/CommandLine.h"
#include "service/RoomLog.h"
#include "service/TerminationSignals.h"
#include "metrics/Monitoring.h"
#include "web/WebConsole.h"

#include <QApplication>
#include <QSystemTrayIcon>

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

namespace WindowProgram {

int run(int &argc, char *argv[], const std::function<void(TMainForm &)> &beforeShow)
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
    // SIGHUP reloads the web console's certificate, when it has one.
    QObject::connect(&terminationSignals, &TerminationSignals::hangUp, &form, [&web] {
        if (!web || !web->reloadCertificate())
            RoomLog::hangUpIgnored();
    });
    if (beforeShow)
        beforeShow(form);
    form.show();
    return app.exec();
}

} // namespace WindowProgram
