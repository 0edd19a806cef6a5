#pragma once
// The operator's console in a browser: the pages, and the operations behind
// them, through the same operator's desk and rules as the window's tabs. It
// listens only where info.ini's [WEB] Listen says (over HTTPS when it has a
// certificate), and only an administrator who logged in with a password
// reaches anything but the login page.

#include "operations/OperatorAudit.h"
#include "room/RoomObserver.h"
#include "web/WebServer.h"
#include "web/WebSettings.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QObject>
#include <memory>
#include <optional>

class IniFile;
class OperatorDesk;
template <typename Result>
class Answer;

// What a points action reads of its request before its job runs: the
// account (the source of a transfer), the target, the amount as given and
// whether the operator confirmed.
struct PointsAsked
{
    OperatorAudit::Actor actor;
    QString name;
    QString target;
    QString amount;
    bool confirmed = false;
};
class RoomHost;
class TrafficRing;
struct ServerSettings;

class WebConsole : public QObject, public RoomObserver
{
    Q_OBJECT

public:
    using Address = WebSettings::Address;

    // The console as the ini file's [WEB] section says, listening; null
    // when Listen is absent or, with the reason in *error, when a setting is
    // wrong, the certificate cannot be used or the address cannot be
    // listened on.
    static std::unique_ptr<WebConsole> fromIni(RoomHost &host, const QString &iniPath, QString *error);

    // The traffic page shows this many of the last lines.
    static constexpr int TrafficLines = 200;

    // Watches the host as one of its observers; the host must outlive it.
    explicit WebConsole(RoomHost &host, WebClock clock = steadyWebClock(), QObject *parent = nullptr);
    ~WebConsole() override;

    // RoomObserver
    void errorText(const QString &text, ErrorSource source) override;

    // Starts listening; false with the socket layer's error text.
    bool start(const Address &address, QString *error);
    quint16 serverPort() const { return server_.serverPort(); }
    // Reads the certificate and key files again for the next connections
    // (SIGHUP), keeping the ones in use when the new ones cannot be used;
    // false when the console speaks plain HTTP: there is nothing to reload.
    bool reloadCertificate();
    WebServer &server() { return server_; }

private:
    void addAssets();
    void addRoomRoutes();
    void addPlayerRoutes();
    void addPointsRoutes();
    void addSettingsRoutes();
    // A route's operation; a failure it does not handle becomes the reply.
    static WebReply replyOf(const std::function<WebReply()> &step);
    WebServer::Handler guarded(WebServer::Handler handler);
    // A route whose operations run on the desk: prepare reads the request
    // and gives the job, whose reply is sent once the desk answered (a
    // failure becomes the reply as in guarded()).
    using DeskJob = std::function<WebReply(OperatorDesk &)>;
    enum class DeskTrip { Reads, Changes };
    // A route answered by a job on the desk; one that changes records is
    // held over an outage (OperatorDesk::change).
    WebServer::LaterHandler onDesk(std::function<DeskJob(WebRequest &)> prepare, DeskTrip trip = DeskTrip::Reads);
    PointsAsked pointsAsked(const WebRequest &request, const QString &nameField) const;
    void saveSettings(WebRequest &request, const WebServer::Respond &respond);
    void authenticate(const QString &administrator, const QString &password, std::function<void(bool)> answer,
                      const WebServer::Respond &failed);
    // The administrator of the request's session, for the audit.
    OperatorAudit::Actor actorOf(const WebRequest &request) const;
    // The tables in use with their seats, as the room page shows them.
    QJsonArray tables() const;

    RoomHost &host_;
    // The browser console's own order of requests on the room's worker.
    std::unique_ptr<OperatorDesk> desk_;
    ServerSettings &settings_;
    const TrafficRing &traffic_;
    const qint64 &port_;
    WebServer server_;
    // The [WEB] settings it was made from: the certificate's files for a
    // reload.
    WebSettings webSettings_;
    // The failure the host reported last, for the answer to a start.
    QString lastError_;
};
