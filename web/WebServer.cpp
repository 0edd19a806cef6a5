/*
 * Answers the console's HTTP requests. Each request first takes a slot in its connection's queue;
 * dispatch() then checks the Host header and finds the route, and admit() checks the session and,
 * for a POST, its origin, body and token. The route's handler hands its reply to the slot's
 * Respond, where it waits until the connection's earlier replies have left. A login asks the
 * throttle before the authenticator, and its outcome is recorded before a session opens. The
 * listener and the checks on proxy headers share rules_.
 */
#include "web/WebServer.h"

#include "common/SameSecret.h"

#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponse>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QPointer>
#include <QTcpServer>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcWeb, "kestravon.web")

namespace {
using Method = QHttpServerRequest::Method;
using Status = WebReply::Status;

// Enough for every administrator's number; a longer one fails anyway, and
// the login throttle keeps no longer text.
constexpr int MaxAdministratorChars = 8;

bool isJson(const QHttpServerRequest &request)
{
    const QByteArray type = request.value(QByteArrayLiteral("Content-Type")).toLower();
    // The semicolon lets parameters through, as in "application/json; charset=utf-8", but not a
    // longer type such as "application/jsonp". An HTML form cannot send this type by itself.
    return type == "application/json" || type.startsWith("application/json;");
}

QByteArray sessionCookie(const QByteArray &token, bool expire, bool secure)
{
    // HttpOnly keeps the token from the page's scripts. Name and path must be the same when the
    // cookie is set and when it is expired, or the browser would keep the old one.
    QByteArray cookie = WebServer::SessionCookie + QByteArrayLiteral("=") + token
                        + QByteArrayLiteral("; HttpOnly; SameSite=Strict; Path=/");
    if (secure)
        cookie += QByteArrayLiteral("; Secure");
    // Without Max-Age the browser keeps the cookie for its own session; the idle limit in
    // WebSessions ends the login on the server's side.
    if (expire)
        cookie += QByteArrayLiteral("; Max-Age=0");
    return cookie;
}

// The host part of a Host header or of a name the operator gave, in lower
// case; an address in one form ("127.0.0.1", "[::1]").
QString hostName(const QString &authority)
{
    const QString host = authority.trimmed().toLower();
    if (host.startsWith(QLatin1Char('['))) {
        // In "[::1]:8080" the closing bracket is at index 4, so mid(1, 3) takes "::1"; the port is
        // dropped. Brackets around anything but an address give an empty name, which
        // namesThisHost() refuses.
        const QHostAddress address(host.mid(1, host.indexOf(QLatin1Char(']')) - 1));
        return address.isNull() ? QString() : QLatin1Char('[') + address.toString() + QLatin1Char(']');
    }
    // Cuts the port: "Console.Lan:8443" gives "console.lan". An IPv6 address without brackets
    // would be cut at its first colon too.
    const QString name = host.section(QLatin1Char(':'), 0, 0);
    const QHostAddress address(name);
    return address.protocol() == QAbstractSocket::IPv4Protocol ? address.toString() : name;
}

QString hostName(const QHostAddress &address)
{
    // The brackets keep the other hostName() from taking the address's first colon for the start
    // of a port.
    return hostName(address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                                                        : address.toString());
}

// Every value of a header that may come more than once, in order.
QList<QByteArray> headerList(const QHttpServerRequest &request, const QByteArray &name)
{
    QList<QByteArray> items;
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // A header sent as "a, b" and again as "c" gives a, b, c, the same as one header with
            // all three.
            for (const QByteArray &item : value.split(','))
                items.append(item.trimmed());
        }
    }
    return items;
}

WebReply notFound()
{
    return WebReply::error(Status::NotFound, QStringLiteral("没有这个页面"));
}

} // namespace

QString WebRequest::query(const QString &key) const
{
    // Percent escapes are decoded in full: "a%20b" gives "a b". A missing key gives an empty
    // string, like a key without a value.
    return http.query().queryItemValue(key, QUrl::FullyDecoded);
}

WebReply WebReply::json(const QJsonObject &object, Status status)
{
    WebReply reply;
    reply.status = status;
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

WebReply WebReply::message(const QString &text, Status status)
{
    return json({{QStringLiteral("message"), text}}, status);
}

WebReply WebReply::error(Status status, const QString &text)
{
    return json({{QStringLiteral("error"), text}}, status);
}

WebServer::WebServer(Authenticator authenticator, WebClock clock, QObject *parent)
    : QAbstractHttpServer(parent)
    , authenticator_(std::move(authenticator))
    , sessions_(clock)
    , throttle_(clock)
{
    rules_.maxBodyBytes = MaxBodyBytes;
    // The login answers later because the authenticator may. It is public, so admit() asks for no
    // session or token, but its Origin and JSON checks still hold.
    postLater(QStringLiteral("/api/login"), Access::Public,
              [this](WebRequest &request, const Respond &respond) { login(request, respond); });
    // Being a POST with a session, logging out needs the anti-forgery token, so another site's
    // page cannot log an operator out.
    post(QStringLiteral("/api/logout"), Access::Session, [this](WebRequest &request) { return logout(request); });
    get(QStringLiteral("/api/session"), Access::Session, [](WebRequest &request) {
        // Lets a reloaded page get its token back with the cookie alone; a 401 from admit() tells
        // it to log in.
        return WebReply::json({{QStringLiteral("administrator"), request.session->administrator},
                               {QStringLiteral("csrf"), QString::fromLatin1(request.session->antiForgery)}});
    });
}

WebServer::~WebServer() = default;

namespace {
WebServer::LaterHandler atOnce(WebServer::Handler handler)
{
    // Wraps a handler that returns its reply, so that routes_ holds one kind of handler and
    // admit() needs no second path.
    return [handler = std::move(handler)](WebRequest &request, const WebServer::Respond &respond) {
        respond(handler(request));
    };
}
} // namespace

void WebServer::route(int method, const QString &path, Access access, LaterHandler handler)
{
    // Registering the same method and path again replaces the earlier route.
    routes_[{method, path}] = {access, std::move(handler)};
}

void WebServer::get(const QString &path, Access access, Handler handler)
{
    route(int(Method::Get), path, access, atOnce(std::move(handler)));
}

void WebServer::post(const QString &path, Access access, Handler handler)
{
    route(int(Method::Post), path, access, atOnce(std::move(handler)));
}

void WebServer::getLater(const QString &path, Access access, LaterHandler handler)
{
    route(int(Method::Get), path, access, std::move(handler));
}

void WebServer::postLater(const QString &path, Access access, LaterHandler handler)
{
    route(int(Method::Post), path, access, std::move(handler));
}

bool WebServer::start(const QHostAddress &address, quint16 port, QString *error)
{
    // The listener keeps a reference to rules_, not a copy: that is how a change through
    // connectionRules() reaches the next connection.
    auto *server = new WebListener(rules_, this);
    // The error text has to be copied before the listener is deleted.
    if (!server->listen(address, port)) {
        *error = server->errorString();
        delete server;
        return false;
    }
    bind(server);
    // Added only once listening worked, so a failed start leaves the names as they were. A
    // wildcard listen address is no name a browser would send: the real ones must come through
    // addHostNames().
    hostNames_.append(hostName(address));
    if (address.isLoopback())
        hostNames_.append(QStringLiteral("localhost"));
    return true;
}

void WebServer::addHostNames(const QStringList &names)
{
    for (const QString &name : names)
        hostNames_.append(hostName(name));
}

quint16 WebServer::serverPort() const
{
    // 0 before a successful start. After a start with port 0 this is the port the system chose.
    const QList<QTcpServer *> listening = servers();
    return listening.isEmpty() ? 0 : listening.first()->serverPort();
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The slot is taken before any check runs, so a refusal keeps its place in the order too.
    // Returning true tells the base class that the request is dealt with; unknown paths get their
    // 404 in dispatch().
    dispatch(request, slotFor(request, socket));
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    slotFor(request, socket)(notFound());
}

// The HTTP server reads a connection's next request while an earlier one
// waits for its answer: each request takes its slot at once, and the
// replies leave in the slots' order.
WebServer::Respond WebServer::slotFor(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Only a connection's first request opens its line and ties the line's removal to the socket's
    // end. Without the removal, a later socket at the same address in memory would inherit old
    // slots.
    const auto [line, opened] = replies_.try_emplace(socket);
    if (opened)
        connect(socket, &QObject::destroyed, this, [this, socket] { replies_.erase(socket); });
    auto slot = std::make_shared<Slot>(Slot{makeResponder(request, socket), std::nullopt});
    line->second.push_back(slot);
    // Only the line owns the slot. When the connection goes, the line goes with it, the weak
    // pointer expires and a late reply is dropped; the same holds for a further call once the
    // reply was sent.
    return [this, socket = QPointer<QTcpSocket>(socket), weak = std::weak_ptr<Slot>(slot)](const WebReply &reply) {
        const std::shared_ptr<Slot> waiting = weak.lock();
        if (!waiting || !socket)
            return;
        waiting->reply = reply;
        sendReady(socket);
    };
}

void WebServer::sendReady(QTcpSocket *socket)
{
    Slots &line = replies_[socket];
    // If the second request's reply comes first, the front slot is still empty and nothing is
    // sent; when the first reply comes, the loop sends both in order.
    while (!line.empty() && line.front()->reply) {
        // Popped before sending, so that a call that comes back here during send() cannot send it
        // twice; the shared pointer keeps the slot alive meanwhile.
        const std::shared_ptr<Slot> ready = line.front();
        line.pop_front();
        send(*ready->reply, ready->responder);
    }
}

void WebServer::dispatch(const QHttpServerRequest &request, const Respond &respond)
{
    if (!namesThisHost(request))
        return respond(WebReply::error(Status::MisdirectedRequest, QStringLiteral("请求的主机名不是这个控制台的")));
    const QString path = request.url().path();
    // The match is exact and leaves out the query: "/api/login/" is not "/api/login".
    const auto route = routes_.find({int(request.method()), path});
    if (route != routes_.end())
        return admit(request, route->second, respond);
    // Tells a wrong method from an unknown path: a GET of "/api/login" gets 405, not 404.
    for (const auto &[key, unused] : routes_) {
        if (key.second == path)
            return respond(WebReply::error(Status::MethodNotAllowed, QStringLiteral("不支持这个请求方法")));
    }
    respond(notFound());
}

bool WebServer::namesThisHost(const QHttpServerRequest &request) const
{
    // The framing let through at most one Host header.
    const QString host = hostName(QString::fromLatin1(request.value(QByteArrayLiteral("Host"))));
    // A missing or unreadable Host gives an empty name and is refused whatever the list holds. The
    // port plays no part.
    return !host.isEmpty() && hostNames_.contains(host);
}

QHostAddress WebServer::clientAddress(const QHttpServerRequest &request) const
{
    QHostAddress client = request.remoteAddress();
    // Each proxy appends the address it was reached from: the last one that
    // is no trusted proxy is the client's. What comes before it, the client
    // may have written itself.
    const QList<QByteArray> hops = headerList(request, QByteArrayLiteral("X-Forwarded-For"));
    // With trusted proxies P and Q, peer P and the header "X, C, Q", client goes from P to Q to C
    // and stops there; X is never looked at. From a peer that is no trusted proxy, the header is
    // ignored.
    for (auto hop = hops.crbegin(); hop != hops.crend() && rules_.trustedProxies.contains(client); ++hop) {
        const QHostAddress address(QString::fromLatin1(*hop));
        // An entry that is no address ends the walk, and the last proxy reached stands for the
        // client.
        if (address.isNull())
            break;
        client = address;
    }
    return client;
}

bool WebServer::overHttps(const QHttpServerRequest &request) const
{
    // The header counts only when the peer itself is a trusted proxy; without the header the value
    // is empty and the answer is false.
    return rules_.tls || (rules_.trustedProxies.contains(request.remoteAddress())
                          && headerList(request, QByteArrayLiteral("X-Forwarded-Proto")).value(0).toLower() == "https");
}

void WebServer::admit(const QHttpServerRequest &request, const Route &route, const Respond &respond)
{
    WebRequest web{request, nullptr, {}};
    if (route.access != Access::Public) {
        // Only Access::Session restarts the idle time. If polling did too, a page left open would
        // keep its session alive for good.
        web.session = sessions_.find(sessionToken(request), route.access == Access::Session);
        if (!web.session)
            return respond(WebReply::error(Status::Unauthorized, QStringLiteral("请先登录")));
    }
    if (request.method() == Method::Post) {
        if (!fromOwnPage(request))
            return respond(WebReply::error(Status::Forbidden, QStringLiteral("请求来自其他网站")));
        if (!isJson(request))
            return respond(WebReply::error(Status::UnsupportedMediaType, QStringLiteral("请求内容须为 JSON")));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
        // An empty body or an array is no object either, so a POST without fields, such as a
        // logout, still has to send {}.
        if (!document.isObject())
            return respond(WebReply::error(Status::BadRequest, QStringLiteral("请求内容须为 JSON 对象")));
        web.body = document.object();
        // A public route has no session here and so skips the token check, even if the browser
        // sent a cookie.
        if (web.session && !sameSecret(request.value(AntiForgeryHeader), web.session->antiForgery))
            return respond(WebReply::error(Status::Forbidden, QStringLiteral("页面已过期，请刷新后重试")));
    }
    route.handler(web, respond);
}

void WebServer::login(WebRequest &request, const Respond &respond)
{
    const QString address = clientAddress(request.http).toString();
    // The throttle, the authenticator and the session all get this same shortened text.
    const QString administrator = request.field(QStringLiteral("administrator")).left(MaxAdministratorChars);
    // Asked before the password is checked. A login held back here is not recorded as a failure,
    // so retrying does not lengthen the wait.
    if (const std::optional<WebReply> refusal = refusedLogin(address, administrator)) {
        Q_EMIT loginRefused();
        return respond(*refusal);
    }
    const QString password = request.field(QStringLiteral("password"));
    // As in the unlock dialog, an empty password is no attempt at all.
    if (password.isEmpty())
        return respond(WebReply::error(Status::BadRequest, QStringLiteral("请填写管理员密码")));
    // The request is gone by the time a later answer comes, so the lambda keeps its own copies and
    // overHttps() is worked out now. If the check itself fails, respond sends that reply directly
    // and the throttle counts nothing.
    authenticator_(
        administrator, password,
        [this, address, administrator, secure = overHttps(request.http), respond](bool matched) {
            respond(loggedIn(address, administrator, secure, matched));
        },
        respond);
}

WebReply WebServer::loggedIn(const QString &address, const QString &administrator, bool secure, bool matched)
{
    if (!matched) {
        throttle_.recordFailure(address, administrator);
        Q_EMIT loginRefused();
        qCInfo(lcWeb, "failed login as administrator %s from %s", qPrintable(administrator),
               qPrintable(address));
        return WebReply::error(Status::Unauthorized, QStringLiteral("密码错误"));
    }
    // Clears only the administrator's count. The address keeps its failures until they age out, so
    // one good login does not give it a fresh start.
    throttle_.recordSuccess(administrator);
    const QByteArray token = sessions_.open(administrator);
    const WebSession *session = sessions_.find(token, false);
    qCInfo(lcWeb, "administrator %s logged in from %s", qPrintable(administrator), qPrintable(address));
    // The anti-forgery token goes in the body because the page's script has to send it back in a
    // header; the session token goes only into the cookie.
    WebReply reply = WebReply::json({{QStringLiteral("administrator"), administrator},
                                     {QStringLiteral("csrf"), QString::fromLatin1(session->antiForgery)}});
    reply.headers.append({QByteArrayLiteral("Set-Cookie"), sessionCookie(token, false, secure)});
    return reply;
}

std::optional<WebReply> WebServer::refusedLogin(const QString &address, const QString &administrator)
{
    const bool addressShutOut = throttle_.isLockedOut(address);
    // A locked address is told the full lockout time, not what is left of it.
    const qint64 waitMs = addressShutOut ? LoginThrottle::LockoutMs : throttle_.administratorWaitMs(administrator);
    if (waitMs == 0)
        return std::nullopt;
    // Rounds up: 400 ms gives 1 second and 1500 ms gives 2. Rounded down, 400 ms would invite a
    // retry at once.
    const qint64 seconds = (waitMs + 999) / 1000;
    WebReply reply = WebReply::error(Status::TooManyRequests,
                                     addressShutOut ? QStringLiteral("登录失败次数过多，请一分钟后再试")
                                                    : QStringLiteral("该管理员登录失败次数过多，请 %1 秒后再试").arg(seconds));
    reply.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(seconds)});
    return reply;
}

WebReply WebServer::logout(WebRequest &request)
{
    // Ends the session on the server, so a copy of the cookie is worth nothing afterwards.
    // request.session points at the removed entry from here on and must not be read.
    sessions_.close(sessionToken(request.http));
    WebReply reply = WebReply::json({});
    reply.headers.append({QByteArrayLiteral("Set-Cookie"), sessionCookie(QByteArray(), true, overHttps(request.http))});
    return reply;
}

QByteArray WebServer::sessionToken(const QHttpServerRequest &request)
{
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        // parseCookies() expects Set-Cookie lines, where what follows a semicolon is an attribute.
        // With newlines instead, each pair of "a=1; b=2" is read as a cookie of its own.
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(QByteArray(value).replace(';', '\n'))) {
            if (cookie.name() == SessionCookie)
                return cookie.value();
        }
    }
    return {};
}

bool WebServer::fromOwnPage(const QHttpServerRequest &request)
{
    // Browsers name the page that sent a POST; a page of another site
    // names itself. A client that sends no Origin is no browser page.
    const QByteArray origin = request.value(QByteArrayLiteral("Origin"));
    if (origin.isEmpty())
        return true;
    // Compares host and port, so a page from another port of this host is refused. The Origin
    // "null" has no authority and does not match either.
    return QUrl(QString::fromLatin1(origin)).authority() == QString::fromLatin1(request.value(QByteArrayLiteral("Host")));
}

void WebServer::send(const WebReply &reply, QHttpServerResponder &responder)
{
    Q_EMIT answered(int(reply.status));
    QHttpServerResponse response(reply.mimeType, reply.body, reply.status);
    response.addHeader(QByteArrayLiteral("Content-Security-Policy"), QByteArrayLiteral("default-src 'self'"));
    response.addHeader(QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"));
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    response.addHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    response.addHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    // Added after the fixed headers and not in place of them: a route that sets one of those names
    // itself would send it twice.
    for (const auto &[name, value] : reply.headers)
        response.addHeader(name, value);
    // Writing uses up the responder, so a slot can be answered only once.
    response.write(std::move(responder));
}
