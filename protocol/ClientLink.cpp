#include "protocol/ClientLink.h"

#include "protocol/Endpoint.h"
#include "protocol/WireMeter.h"

#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <sys/socket.h>

ClientLink::ClientLink(QTcpSocket *socket, qint64 unsentLimit, QObject *parent)
    : QObject(parent)
    , socket_(socket)
    , unsentLimit_(unsentLimit)
    , peerAddress_(plainAddress(socket->peerAddress()))
    , peerPort_(socket->peerPort())
{
    socket_->setParent(this);
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Small frames go out at once; batching per turn keeps segments few.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // What a client sends while its request waits for the database stays in
    // the socket up to this bound, and in the system's window beyond it.
    socket_->setReadBufferSize(ReceiveBufferBytes);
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
    if (meter_)
        meter_->frameSent(bytes);
    // A zero timer fires after the ready sockets of this turn are handled,
    // in the same pass of the event loop.
    if (turnTimer_ == 0)
        turnTimer_ = startTimer(0, Qt::PreciseTimer);
    collected_ += bytes;
    if (collected_.size() >= TurnBatchLimit)
        writeCollected();
    else if (socket_->bytesToWrite() > 0 && unsent() > unsentLimit_)
        // The system has no room for this link now: all of it is unsent.
        abortAtBound();
}

void ClientLink::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == turnTimer_)
        writeCollected();
    else
        QObject::timerEvent(event);
}

void ClientLink::writeCollected()
{
    if (turnTimer_ != 0)
        killTimer(std::exchange(turnTimer_, 0));
    const QByteArray bytes = std::exchange(collected_, {});
    if (bytes.isEmpty() || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    // A failed write leaves everything to the queue, whose writer reports
    // the broken connection.
    const qsizetype written = writeToSystem(bytes);
    if (written < bytes.size())
        socket_->write(bytes.constData() + written, bytes.size() - written);
    if (socket_->bytesToWrite() > unsentLimit_)
        abortAtBound();
}

void ClientLink::abortAtBound()
{
    abort(QStringLiteral("more than %1 bytes unsent").arg(unsentLimit_));
}

qsizetype ClientLink::writeToSystem(const QByteArray &bytes)
{
    // Past the queue only while it is empty, so the wire keeps the order of
    // sending.
    if (socket_->bytesToWrite() > 0)
        return 0;
    const ssize_t written = ::send(static_cast<int>(socket_->socketDescriptor()), bytes.constData(),
                                   static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    return std::max<qsizetype>(0, written);
}

qint64 ClientLink::unsent() const
{
    return collected_.size() + socket_->bytesToWrite();
}

bool ClientLink::isOpen() const
{
    return !closing_ && socket_->state() == QAbstractSocket::ConnectedState;
}

QByteArray ClientLink::takeReceived()
{
    return socket_->readAll();
}

QString ClientLink::peerEndpoint() const
{
    return endpointText(peerAddress_, peerPort_);
}

void ClientLink::setCause(const QString &cause)
{
    if (closeCause_.isEmpty())
        closeCause_ = cause;
}

void ClientLink::closeGracefully(const QString &cause)
{
    if (closing_)
        return;
    writeCollected();
    // That write may have found the link past its bound and cut it off.
    if (closing_)
        return;
    setCause(cause);
    closing_ = true;
    QTimer::singleShot(CloseTimeoutMs, this, [this] { socket_->abort(); });
    socket_->disconnectFromHost();
}

void ClientLink::abort(const QString &cause)
{
    setCause(cause);
    closing_ = true;
    // What this turn sent goes as far as the system takes it at once, as a
    // frame written before a malformed one did. A link cut off at its bound
    // has a queue, and then nothing more goes out.
    const QByteArray sent = std::exchange(collected_, {});
    if (!sent.isEmpty() && socket_->state() == QAbstractSocket::ConnectedState)
        writeToSystem(sent);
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
    setCause(socket_->error() == QAbstractSocket::RemoteHostClosedError ? QStringLiteral("closed by the client")
                                                                        : socket_->errorString());
    Q_EMIT closed(this);
}
