#include "web/WebServer.h"

#include <QtHttpServer/QHttpServerRequest>
#include <QtHttpServer/QHttpServerResponse>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkCookie>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcWeb, "kestravon.web")

namespace {
using Method = QHttpServerRequest::Method;
using Status = WebReply::Status;

// The bytes a connection has sent since its last complete request.
const char *const ReceivedProperty = "kpReceived";
// Room for the request line and headers on top of the largest body.
constexpr qint64 MaxHeaderBytes = 16 * 1024;

// Counts what each connection sends before the HTTP server buffers it, so
// that an oversized request is cut off while it arrives instead of being
// held in memory whole. The exact body limit is checked on the parsed
// request; this guard only keeps a request from growing without bound.
class BoundedTcpServer : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Connected before the HTTP server's own reader, so it runs first.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { countArrival(socket); });
        addPendingConnection(socket);
    }

private:
    // After the refusal the rest of a request is read and dropped, up to
    // this much or this long: closing with the client's bytes unread would
    // reset the connection and lose the answer.
    static constexpr qint64 MaxDrainBytes = 8 * 1024 * 1024;
    static constexpr int MaxDrainMs = 10 * 1000;

    static void countArrival(QTcpSocket *socket)
    {
        const qint64 received = socket->property(ReceivedProperty).toLongLong() + socket->bytesAvailable();
        socket->setProperty(ReceivedProperty, received);
        if (received > WebServer::MaxBodyBytes + MaxHeaderBytes)
            refuse(socket);
    }

    static void refuse(QTcpSocket *socket)
    {
        // The HTTP server's reader comes after this one in the same signal:
        // disconnected here, it never sees the rest.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->setProperty(ReceivedProperty, 0);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { drain(socket); });
        QTimer::singleShot(MaxDrainMs, socket, [socket] { socket->abort(); });
        drain(socket);
    }

    static void drain(QTcpSocket *socket)
    {
        const qint64 drained = socket->property(ReceivedProperty).toLongLong() + socket->skip(socket->bytesAvailable());
        socket->setProperty(ReceivedProperty, drained);
        if (drained > MaxDrainBytes)
            socket->abort();
    }
};

bool isJson(const QHttpServerRequest &request)
{
    const QByteArray type = request.value(QByteArrayLiteral("Content-Type")).toLower();
    return type == "application/json" || type.startsWith("application/json;");
}

QByteArray sessionCookie(const QByteArray &token, bool expire)
{
    QByteArray cookie = WebServer::SessionCookie + QByteArrayLiteral("=") + token
                        + QByteArrayLiteral("; HttpOnly; SameSite=Strict; Path=/");
    if (expire)
        cookie += QByteArrayLiteral("; Max-Age=0");
    return cookie;
}

WebReply notFound()
{
    return WebReply::error(Status::NotFound, QStringLiteral("没有这个页面"));
}

} // namespace

QString WebRequest::query(const QString &key) const
{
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
    post(QStringLiteral("/api/login"), Access::Public, [this](WebRequest &request) { return login(request); });
    post(QStringLiteral("/api/logout"), Access::Session, [this](WebRequest &request) { return logout(request); });
    get(QStringLiteral("/api/session"), Access::Session, [](WebRequest &request) {
        return WebReply::json({{QStringLiteral("administrator"), request.session->administrator},
                               {QStringLiteral("csrf"), QString::fromLatin1(request.session->antiForgery)}});
    });
}

WebServer::~WebServer() = default;

void WebServer::get(const QString &path, Access access, Handler handler)
{
    routes_[{int(Method::Get), path}] = {access, std::move(handler)};
}

void WebServer::post(const QString &path, Access access, Handler handler)
{
    routes_[{int(Method::Post), path}] = {access, std::move(handler)};
}

bool WebServer::start(const QHostAddress &address, quint16 port, QString *error)
{
    auto *server = new BoundedTcpServer(this);
    if (!server->listen(address, port)) {
        *error = server->errorString();
        delete server;
        return false;
    }
    bind(server);
    return true;
}

quint16 WebServer::serverPort() const
{
    const QList<QTcpServer *> listening = servers();
    return listening.isEmpty() ? 0 : listening.first()->serverPort();
}

bool WebServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // The next request on this connection starts its own count.
    socket->setProperty(ReceivedProperty, 0);
    send(dispatch(request), request, socket);
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    send(notFound(), request, socket);
}

WebReply WebServer::dispatch(const QHttpServerRequest &request)
{
    if (request.body().size() > MaxBodyBytes)
        return WebReply::error(Status::PayloadTooLarge, QStringLiteral("请求内容过大"));
    const QString path = request.url().path();
    const auto route = routes_.find({int(request.method()), path});
    if (route != routes_.end())
        return admit(request, route->second);
    for (const auto &[key, unused] : routes_) {
        if (key.second == path)
            return WebReply::error(Status::MethodNotAllowed, QStringLiteral("不支持这个请求方法"));
    }
    return notFound();
}

WebReply WebServer::admit(const QHttpServerRequest &request, const Route &route)
{
    WebRequest web{request, nullptr, {}};
    if (route.access != Access::Public) {
        web.session = sessions_.find(sessionToken(request), route.access == Access::Session);
        if (!web.session)
            return WebReply::error(Status::Unauthorized, QStringLiteral("请先登录"));
    }
    if (request.method() == Method::Post) {
        if (!fromOwnPage(request))
            return WebReply::error(Status::Forbidden, QStringLiteral("请求来自其他网站"));
        if (!isJson(request))
            return WebReply::error(Status::UnsupportedMediaType, QStringLiteral("请求内容须为 JSON"));
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parseError);
        if (!document.isObject())
            return WebReply::error(Status::BadRequest, QStringLiteral("请求内容须为 JSON 对象"));
        web.body = document.object();
        if (web.session && !sameSecret(request.value(AntiForgeryHeader), web.session->antiForgery))
            return WebReply::error(Status::Forbidden, QStringLiteral("页面已过期，请刷新后重试"));
    }
    return route.handler(web);
}

WebReply WebServer::login(WebRequest &request)
{
    const QString address = request.http.remoteAddress().toString();
    if (throttle_.isLockedOut(address)) {
        Q_EMIT loginRefused();
        WebReply reply = WebReply::error(Status::TooManyRequests, QStringLiteral("登录失败次数过多，请一分钟后再试"));
        reply.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(LoginThrottle::LockoutMs / 1000)});
        return reply;
    }
    const QString administrator = request.field(QStringLiteral("administrator"));
    const QString password = request.field(QStringLiteral("password"));
    // As in the unlock dialog, an empty password is no attempt at all.
    if (password.isEmpty())
        return WebReply::error(Status::BadRequest, QStringLiteral("请填写管理员密码"));
    if (!authenticator_(administrator, password)) {
        throttle_.recordFailure(address);
        Q_EMIT loginRefused();
        qCInfo(lcWeb, "failed login as administrator %s from %s", qPrintable(administrator.left(8)),
               qPrintable(address));
        return WebReply::error(Status::Unauthorized, QStringLiteral("密码错误"));
    }
    const QByteArray token = sessions_.open(administrator);
    const WebSession *session = sessions_.find(token, false);
    qCInfo(lcWeb, "administrator %s logged in from %s", qPrintable(administrator), qPrintable(address));
    WebReply reply = WebReply::json({{QStringLiteral("administrator"), administrator},
                                     {QStringLiteral("csrf"), QString::fromLatin1(session->antiForgery)}});
    reply.headers.append({QByteArrayLiteral("Set-Cookie"), sessionCookie(token, false)});
    return reply;
}

WebReply WebServer::logout(WebRequest &request)
{
    sessions_.close(sessionToken(request.http));
    WebReply reply = WebReply::json({});
    reply.headers.append({QByteArrayLiteral("Set-Cookie"), sessionCookie(QByteArray(), true)});
    return reply;
}

QByteArray WebServer::sessionToken(const QHttpServerRequest &request)
{
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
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
    return QUrl(QString::fromLatin1(origin)).authority() == QString::fromLatin1(request.value(QByteArrayLiteral("Host")));
}

void WebServer::send(const WebReply &reply, const QHttpServerRequest &request, QTcpSocket *socket)
{
    Q_EMIT answered(int(reply.status));
    QHttpServerResponse response(reply.mimeType, reply.body, reply.status);
    response.addHeader(QByteArrayLiteral("Content-Security-Policy"), QByteArrayLiteral("default-src 'self'"));
    response.addHeader(QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"));
    response.addHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    response.addHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    response.addHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    for (const auto &[name, value] : reply.headers)
        response.addHeader(name, value);
    response.write(makeResponder(request, socket));
}
