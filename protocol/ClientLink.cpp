#include "protocol/ClientLink.h"

#include <QHostAddress>
#include <QTcpSocket>

ClientLink::ClientLink(QTcpSocket *socket, qint64 unsentLimit, QObject *parent)
    : QObject(parent)
    , socket_(socket)
    , unsentLimit_(unsentLimit)
    , peerAddress_(socket->peerAddress().toString().toLatin1())
{
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { Q_EMIT bytesArrived(this); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { Q_EMIT closed(this); });
}

ClientLink::~ClientLink() = default;

void ClientLink::send(const QByteArray &bytes)
{
    if (!isOpen())
        return;
    socket_->write(bytes);
    if (socket_->bytesToWrite() > unsentLimit_)
        abort();
}

bool ClientLink::isOpen() const
{
    return !closing_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void ClientLink::closeGracefully()
{
    closing_ = true;
    socket_->disconnectFromHost();
}

void ClientLink::abort()
{
    closing_ = true;
    socket_->abort();
}
