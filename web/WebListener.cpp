#include "web/WebListener.h"

#include "web/HttpFraming.h"

#include <QSslSocket>
#include <QTimer>

namespace {
// After a refusal the rest of a request is read and dropped, up to this
// much or this long: closing with the client's bytes unread would reset the
// connection and lose the answer. A connection over a cap gets less time.
constexpr qint64 MaxDrainBytes = 8 * 1024 * 1024;
constexpr int DrainMs = 10 * 1000;
constexpr int OverCapDrainMs = 1000;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    }
    return {};
}

void drain(QTcpSocket *socket, qint64 *drained)
{
    *drained += socket->skip(socket->bytesAvailable());
    if (*drained > MaxDrainBytes)
        socket->abort();
}

// Answers the status, closes the connection to the HTTP server's reader
// and drains what else arrives until the client closes or the time is up.
void refuse(QTcpSocket *socket, int status, int drainMs)
{
    // The HTTP server's reader comes after the guard's in the same signal:
    // disconnected here, it never sees the rest.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                  + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    auto drained = std::make_shared<qint64>(0);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, drained] { drain(socket, drained.get()); });
    QTimer::singleShot(drainMs, socket, [socket] { socket->abort(); });
    drain(socket, drained.get());
}

// One connection's watch: its requests' framing and its two time limits.
class ConnectionGuard : public QObject
{
public:
    ConnectionGuard(QTcpSocket *socket, const WebConnectionRules &rules)
        : QObject(socket)
        , socket_(socket)
        , framing_(rules.maxHeadBytes, rules.maxBodyBytes)
        , requestMs_(rules.requestMs)
        , idleMs_(rules.idleMs)
    {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, &ConnectionGuard::timedOut);
        // Connected before the HTTP server's own reader, so it runs first.
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::arrived);
        timer_.start(idleMs_);
    }

private:
    void arrived()
    {
        const bool wasInRequest = framing_.inRequest();
        const int ended = framing_.requestsEnded();
        // Peeked: the HTTP server reads the same bytes next.
        const int refusal = framing_.read(socket_->peek(socket_->bytesAvailable()));
        const bool requestEnded = framing_.requestsEnded() != ended;
        if (refusal != 0) {
            timer_.stop();
            refuse(socket_, refusal, DrainMs);
        } else if (framing_.inRequest() && (!wasInRequest || requestEnded)) {
            timer_.start(requestMs_);
        } else if (!framing_.inRequest() && requestEnded) {
            // Only a whole request restarts the idle time: empty lines do not.
            timer_.start(idleMs_);
        }
    }

    void timedOut()
    {
        if (framing_.inRequest())
            refuse(socket_, 408, DrainMs);
        else
            socket_->disconnectFromHost();
    }

    QTcpSocket *socket_;
    HttpFraming framing_;
    const int requestMs_;
    const int idleMs_;
    QTimer timer_;
};
} // namespace

void WebListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = accepted(descriptor);
    if (!socket)
        return;
    if (!admitted(socket)) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        refuse(socket, 503, OverCapDrainMs);
        return;
    }
    new ConnectionGuard(socket, rules_);
    addPendingConnection(socket);
}

QTcpSocket *WebListener::accepted(qintptr descriptor)
{
    QTcpSocket *socket = rules_.tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return nullptr;
    }
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setSslConfiguration(*rules_.tls);
        tls->startServerEncryption();
    }
    return socket;
}

bool WebListener::admitted(QTcpSocket *socket)
{
    const QHostAddress peer = socket->peerAddress();
    // Behind a proxy every client has the proxy's address.
    const QString address = rules_.trustedProxies.contains(peer) ? QString() : peer.toString();
    if (open_ >= rules_.maxConnections || (!address.isEmpty() && openPerAddress_.value(address) >= rules_.maxPerAddress))
        return false;
    ++open_;
    if (!address.isEmpty())
        ++openPerAddress_[address];
    connect(socket, &QObject::destroyed, this, [this, address] {
        --open_;
        if (!address.isEmpty() && --openPerAddress_[address] == 0)
            openPerAddress_.remove(address);
    });
    return true;
}
