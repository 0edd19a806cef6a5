#include "protocol/ClientLink.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}
} // namespace

ClientLink::ClientLink(QTcpSocket *socket, qint64 unsentLimit, QObject *parent)
    : QObject(parent), socket_(socket), unsentLimit_(unsentLimit), peerAddress_(plainAddress(socket->peerAddress()))
{
    socket_->setParent(this);
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { Q_EMIT bytesArrived(this); });
    connect(socket_, &QTcpSocket::disconnected, this, &ClientLink::onDisconnected);
}

ClientLink::~ClientLink()
{
    // The socket is a child; it must not report to a half-destroyed link.
    socket_->disconnect(this);
}

void ClientLink::send(const QByteArray &bytes)
{
    if (!isOpen())
        return;
    socket_->write(bytes);
    // Hand the bytes to the system now, so that what stays queued here is
    // exactly what the peer has not made room for.
    socket_->flush();
    if (socket_->bytesToWrite() > unsentLimit_)
        abort();
}

bool ClientLink::isOpen() const
{
    return !closing_ && socket_->state() == QAbstractSocket::ConnectedState;
}

QByteArray ClientLink::takeReceived()
{
    return socket_->readAll();
}

void ClientLink::closeGracefully()
{
    if (closing_)
        return;
    closing_ = true;
    QTimer::singleShot(CloseTimeoutMs, this, [this] { socket_->abort(); });
    socket_->disconnectFromHost();
}

void ClientLink::abort()
{
    closing_ = true;
    // Without a zero linger the system would go on offering what it already
    // holds (megabytes for a peer that stopped reading) after the close.
    // This way the peer is reset and the bytes are dropped at once.
    const qintptr descriptor = socket_->socketDescriptor();
    if (descriptor >= 0) {
        const linger resetOnClose{1, 0};
        ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    }
    socket_->abort();
}

void ClientLink::onDisconnected()
{
    closing_ = true;
    if (closedEmitted_)
        return;
    closedEmitted_ = true;
    Q_EMIT closed(this);
}
