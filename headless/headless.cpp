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
// Opens the room once its settings are read: tree, listener. False when it
// cannot run.
bool openRoom(RoomHost &host, bool loaded)
{
    if (!loaded)
        return false;
    host.buildRoom();
    return host.startListening();
}

// The status of a start that cannot work; the loop ends at once.
void refuseStart()
{
    QCoreApplication::exit(1);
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
    if (!host.configError().isEmpty()) {
        qCCritical(roomLog).noquote() << host.configError();
        return 1;
    }
    std::unique_ptr<WebConsole> web;
    std::unique_ptr<Monitoring> monitoring;
    ServiceManager serviceManager;
    // Set by a stop asked for while the settings are still being read: the
    // room then does not open.
    bool stopAsked = false;
    // The settings are read on the database worker; the event loop runs
    // meanwhile (a stop is heard), and the rest of the start follows the
    // answer.
    host.loadSettings([&](bool loaded) {
        if (stopAsked)
            return;
        if (!openRoom(host, loaded))
            return refuseStart();
        RoomLog::started(host);
        // The web console is the operator's only way in here: asked for and
        // not able to listen, the program does not run without it.
        QString webError;
        web = WebConsole::fromIni(host, hostOptions.iniPath, &webError);
        if (!webError.isEmpty()) {
            qCCritical(roomLog).noquote() << webError;
            return refuseStart();
        }
        // Asked for, the monitoring endpoint is part of running: without it
        // the room would be watched as down.
        QString metricsError;
        monitoring = Monitoring::fromIni(host, hostOptions.iniPath, &metricsError);
        if (!metricsError.isEmpty()) {
            qCCritical(roomLog).noquote() << metricsError;
            return refuseStart();
        }
        if (monitoring && web)
            monitoring->watch(web->server());
        // Ready only now: the room listens and the console, when asked for,
        // too.
        serviceManager.ready(
            QStringLiteral("room \"%1\" listening on port %2").arg(host.settings().PLAYROOM).arg(host.serverPort()));
    });

    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &host,
                     [&host, &serviceManager, &stopAsked](int signalNumber) {
        RoomLog::stopping(signalNumber);
        serviceManager.stopping();
        stopAsked = true;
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
    // A start that could not work ends with its one critical line.
    if (status != 0)
        return status;
    RoomLog::ended();
    return status;
}
