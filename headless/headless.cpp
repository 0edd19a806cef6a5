// The room without a window, for a machine without a desktop: it opens the
// room as the windowed program does and listens at once (there is no
// operator to press Start). It logs one line per event to standard error;
// SIGTERM and SIGINT stop it gracefully, SIGHUP reloads the web console's
// certificate (or is logged and ignored).
// Under systemd (Type=notify) it says when it is ready and keeps the
// unit's watchdog fed from its event loop.
// A start that cannot work (a bad [DB] setting, no database, a database
// this program may not write, a port without its room, a port that is
// taken, a web console or metrics endpoint asked for that cannot listen)
// logs its one line at critical level and exits with status 1.

#include "common/DescriptorLimit.h"
#include "common/EventLoop.h"
#include "protocol/HostResolver.h"
#include "room/RoomHost.h"
#include "service/CommandLine.h"
#include "service/RoomLog.h"
#include "service/ServiceManager.h"
#include "service/TerminationSignals.h"
#include "metrics/Monitoring.h"
#include "web/WebConsole.h"

#include <QCoreApplication>

namespace {
// Opens the room: settings, tree, listener. False when it cannot run.
bool openRoom(RoomHost &host)
{
    if (!host.configError().isEmpty()) {
        qCCritical(roomLog).noquote() << host.configError();
        return false;
    }
    if (!host.loadSettings())
        return false;
    host.buildRoom();
    return host.startListening();
}
} // namespace

int main(int argc, char *argv[])
{
    EventLoop::useQtDispatcher();
    // Every client connection holds a descriptor.
    DescriptorLimit::raiseToHard();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestravon-headless"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KP_VERSION));
    RoomLog::setUpFormat();
    const ProgramOptions options =
        CommandLine::take(app, QStringLiteral("The Kestravon card room server without a window."));

    TerminationSignals terminationSignals;
    SystemHostResolver resolver;
    RoomHost::Options hostOptions;
    hostOptions.listenAddress = options.listenAddress;
    RoomHost host(resolver, hostOptions);
    RoomLog log;
    host.addObserver(log);
    if (!openRoom(host))
        return 1;
    RoomLog::started(host);
    // The web console is the operator's only way in here: asked for and not
    // able to listen, the program does not run without it.
    QString webError;
    const std::unique_ptr<WebConsole> web = WebConsole::fromIni(host, hostOptions.iniPath, &webError);
    if (!webError.isEmpty()) {
        qCCritical(roomLog).noquote() << webError;
        return 1;
    }
    // Asked for, the monitoring endpoint is part of running: without it the
    // room would be watched as down.
    QString metricsError;
    const std::unique_ptr<Monitoring> monitoring = Monitoring::fromIni(host, hostOptions.iniPath, &metricsError);
    if (!metricsError.isEmpty()) {
        qCCritical(roomLog).noquote() << metricsError;
        return 1;
    }
    if (monitoring && web)
        monitoring->watch(web->server());
    // Ready only now: the room listens and the console, when asked for, too.
    ServiceManager serviceManager;
    serviceManager.ready(QStringLiteral("room \"%1\" listening on port %2").arg(host.settings().PLAYROOM).arg(host.serverPort()));

    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &host,
                     [&host, &serviceManager](int signalNumber) {
        RoomLog::stopping(signalNumber);
        serviceManager.stopping();
        // What is queued for each client still goes out, within the close
        // timeout of every connection; then the program ends.
        host.stopListening();
        host.whenStopped([] { QCoreApplication::quit(); });
    });
    // SIGHUP reloads the web console's certificate, when it has one.
    QObject::connect(&terminationSignals, &TerminationSignals::hangUp, &host, [&web] {
        if (!web || !web->reloadCertificate())
            RoomLog::hangUpIgnored();
    });
    const int status = QCoreApplication::exec();
    host.removeObserver(log);
    RoomLog::ended();
    return status;
}
