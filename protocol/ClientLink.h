#pragma once
// One client connection: sending with a bound on unsent bytes, graceful and
// abrupt closing, the peer's address and its host name (looked up once, when
// the connection opens).
//
// What is sent during one event-loop turn is collected and written with one
// call once the turn's ready sockets are handled: what a client gets in one
// turn leaves as one segment, and with Nagle's algorithm off nothing waits
// for an ACK. Only what the system does not take waits in the socket's
// queue, behind Qt's write notifier.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QTcpSocket;
class WireMeter;

class ClientLink : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultUnsentLimit = 1 << 20;
    // How long a graceful close waits for the peer to take what is queued.
    static constexpr int CloseTimeoutMs = 3000;

    // Collected bytes beyond this are written at once rather than at the end
    // of the turn, so that a burst is not all counted as unsent.
    static constexpr qsizetype TurnBatchLimit = 64 * 1024;
    // Received bytes the link holds before it stops reading the socket.
    static constexpr qint64 ReceiveBufferBytes = 64 * 1024;

    // Takes ownership of the socket, turns off Nagle's algorithm and turns on
    // TCP keep-alive, so that a peer that vanished without a FIN is noticed
    // eventually.
    ClientLink(QTcpSocket *socket, qint64 unsentLimit, QObject *parent = nullptr);
    ~ClientLink() override;

    // Adds the bytes to this turn's write; a link with more than its bound
    // unsent (what the system has not taken) is cut off and gets nothing
    // more. Nothing is sent on a link that is closing or closed.
    void send(const QByteArray &bytes);
    // Connected, and neither closing nor closed.
    bool isOpen() const;
    // Closing or closed, by either side: nothing more is sent or handled.
    bool isClosing() const { return closing_; }

    // All bytes received and not yet taken.
    QByteArray takeReceived();

    // Sends what is queued, then closes (with a short timeout). The cause
    // says why, for the log.
    void closeGracefully(const QString &cause);
    // Closes at once, dropping what is queued (and, once the queue has
    // bytes, what this turn sent).
    void abort(const QString &cause);
    // Why the connection closed (or is closing): the first cause given, or
    // what the socket said when the peer went away.
    QString closeCause() const { return closeCause_; }

    // Dotted decimal (an IPv4 peer on a dual-stack socket shows as IPv4).
    QByteArray peerAddress() const { return peerAddress_.toString().toLatin1(); }
    QHostAddress peerHostAddress() const { return peerAddress_; }
    // "192.0.2.7:50123", for the log.
    QString peerEndpoint() const;
    // Empty until the reverse lookup has answered, and when it found no name.
    QByteArray hostName() const { return hostName_; }
    void setHostName(const QByteArray &name) { hostName_ = name; }

    QTcpSocket *socket() const { return socket_; }
    // Told of every frame sent; not owned, null for none.
    void setWireMeter(WireMeter *meter) { meter_ = meter; }

Q_SIGNALS:
    void bytesArrived(ClientLink *link);
    // The connection is gone, whoever closed it. Emitted once.
    void closed(ClientLink *link);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void onDisconnected();
    // Offers this turn's bytes to the system in one call; the rest goes to
    // the socket's queue, in order behind what already waits there.
    void writeCollected();
    // Writes straight to the system what it takes now, when nothing waits
    // in the queue; how much it took.
    qsizetype writeToSystem(const QByteArray &bytes);
    qint64 unsent() const;
    void abortAtBound();

    QTcpSocket *socket_;
    qint64 unsentLimit_;
    void setCause(const QString &cause);

    QHostAddress peerAddress_;
    quint16 peerPort_;
    QString closeCause_;
    QByteArray hostName_;
    QByteArray collected_;
    int turnTimer_ = 0;
    bool closing_ = false;
    bool closedEmitted_ = false;
    WireMeter *meter_ = nullptr;
};
