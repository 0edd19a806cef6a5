#pragma once
// The web console's HTTP server: routes, and the rules every request passes
// before a route sees it, in this order:
// - the connection: within the caps on connections in all and per address
//   (503), TLS when a certificate is set, a time limit for each request's
//   header and body (408) and an idle limit between requests (WebListener);
// - the framing: one unambiguous reading of where the request ends, a
//   header within 16 KiB and a declared body within 64 KiB, refused from the
//   header (400, 413, 431, 501, 505: HttpFraming);
// - the Host header names the listen address or one of the console's host
//   names (421), so that a page of another site that has its name resolve to
//   this address (DNS rebinding) is not answered;
// - a route that needs a login sees only requests with a live session
//   cookie; a state change is a POST with a JSON body, from this console's
//   own pages (Origin), carrying the session's anti-forgery token;
// - a login counts failures per client address (the address a trusted proxy
//   reports in X-Forwarded-For) and per administrator's number
//   (LoginThrottle).
// A route may answer later (a database request through the operator's
// desk): the request's own data is read while its handler runs, the reply
// is sent once it comes, and a connection's replies go out in the order of
// its requests.
// Every response forbids framing, caching and scripts or styles from
// elsewhere; the session cookie is Secure over TLS (or behind a trusted
// proxy that says it received HTTPS).

#include "web/WebListener.h"
#include "web/WebSessions.h"

#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerResponder>

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <deque>
#include <memory>
#include <functional>
#include <map>
#include <optional>

class QHostAddress;
class QHttpServerRequest;

// Valid while the route's handler runs: a handler that answers later reads
// what it needs of it first.
struct WebRequest
{
    const QHttpServerRequest &http;
    // The session of the request; null on a public route.
    const WebSession *session = nullptr;
    // The body of a POST.
    QJsonObject body;

    QString query(const QString &key) const;
    QString field(const QString &key) const { return body.value(key).toString(); }
};

struct WebReply
{
    using Status = QHttpServerResponder::StatusCode;

    Status status = Status::Ok;
    QByteArray mimeType = QByteArrayLiteral("application/json");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static WebReply json(const QJsonObject &object, Status status = Status::Ok);
    // {"message": text}: what the window would show in a message box.
    static WebReply message(const QString &text, Status status = Status::Ok);
    // {"error": text}: a refused request.
    static WebReply error(Status status, const QString &text);
};

class WebServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr qint64 MaxBodyBytes = 64 * 1024;
    static constexpr auto SessionCookie = "kp_session";
    static constexpr auto AntiForgeryHeader = "X-CSRF-Token";

    enum class Access {
        Public,
        // A logged-in operator's request: it keeps the session alive.
        Session,
        // A page's own polling: needs the session but does not keep it alive.
        Polling,
    };
    using Handler = std::function<WebReply(WebRequest &)>;
    // Sends the reply of a request; called once, now or later, on the
    // server's thread. A reply for a connection gone meanwhile is dropped.
    using Respond = std::function<void(const WebReply &)>;
    using LaterHandler = std::function<void(WebRequest &, Respond)>;
    // Tells answer() whether an administrator's number and password open a
    // session, later or at once; when the check itself failed, sends the
    // failure's reply through failed() instead.
    using Authenticator = std::function<void(const QString &administrator, const QString &password,
                                             std::function<void(bool)> answer, Respond failed)>;

    WebServer(Authenticator authenticator, WebClock clock, QObject *parent = nullptr);
    ~WebServer() override;

    void get(const QString &path, Access access, Handler handler);
    void post(const QString &path, Access access, Handler handler);
    // A route that answers later.
    void getLater(const QString &path, Access access, LaterHandler handler);
    void postLater(const QString &path, Access access, LaterHandler handler);

    // Starts listening; false with the socket layer's error text. The Host
    // header may name the address, the other names given, and localhost
    // when the address is loopback.
    bool start(const QHostAddress &address, quint16 port, QString *error);
    quint16 serverPort() const;
    void addHostNames(const QStringList &names);
    // The connections' rules: a change holds for the next connection.
    WebConnectionRules &connectionRules() { return rules_; }

Q_SIGNALS:
    // Every answer's status, and each login refused (a wrong password, or
    // one held back by the login limits), for the room's metrics.
    void answered(int status);
    void loginRefused();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route
    {
        Access access = Access::Public;
        LaterHandler handler;
    };
    // A reply on its way: sent once it is there and every earlier one of
    // its connection was sent.
    struct Slot
    {
        QHttpServerResponder responder;
        std::optional<WebReply> reply;
    };
    using Slots = std::deque<std::shared_ptr<Slot>>;

    void route(int method, const QString &path, Access access, LaterHandler handler);
    void dispatch(const QHttpServerRequest &request, const Respond &respond);
    bool namesThisHost(const QHttpServerRequest &request) const;
    // The client's address: the peer's, or the one a trusted proxy reports.
    QHostAddress clientAddress(const QHttpServerRequest &request) const;
    bool overHttps(const QHttpServerRequest &request) const;
    std::optional<WebReply> refusedLogin(const QString &address, const QString &administrator);
    void admit(const QHttpServerRequest &request, const Route &route, const Respond &respond);
    void login(WebRequest &request, const Respond &respond);
    // The answer to a login once the password was checked.
    WebReply loggedIn(const QString &address, const QString &administrator, bool secure, bool matched);
    WebReply logout(WebRequest &request);
    static QByteArray sessionToken(const QHttpServerRequest &request);
    static bool fromOwnPage(const QHttpServerRequest &request);
    // The reply's slot on the connection, in its order.
    Respond slotFor(const QHttpServerRequest &request, QTcpSocket *socket);
    void sendReady(QTcpSocket *socket);
    void send(const WebReply &reply, QHttpServerResponder &responder);

    WebConnectionRules rules_;
    // In the form hostName() gives, with the listen address's among them.
    QStringList hostNames_;
    Authenticator authenticator_;
    WebSessions sessions_;
    LoginThrottle throttle_;
    // By method (a QHttpServerRequest::Method) and path.
    std::map<std::pair<int, QString>, Route> routes_;
    // By connection, until it is gone.
    std::map<QTcpSocket *, Slots> replies_;
};
