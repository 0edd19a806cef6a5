#pragma once
// One client connection: sending with a bound on unsent bytes, graceful and
// abrupt closing, the peer's address and its host name (looked up once, when
// the connection opens).

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QTcpSocket;

class ClientLink : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultUnsentLimit = 1 << 20;
    // How long a graceful close waits for the peer to take what is queued.
    static constexpr int CloseTimeoutMs = 3000;

    // Takes ownership of the socket and turns on TCP keep-alive, so that a
    // peer that vanished without a FIN is noticed eventually.
    ClientLink(QTcpSocket *socket, qint64 unsentLimit, QObject *parent = nullptr);
    ~ClientLink() override;

    // Sends the bytes in one write and hands them to the system at once; a
    // link with more than its bound still unsent is cut off. Nothing is sent
    // on a link that is closing or closed.
    void send(const QByteArray &bytes);
    // Connected, and neither closing nor closed.
    bool isOpen() const;
    // Closing or closed, by either side: nothing more is sent or handled.
    bool isClosing() const { return closing_; }

    // All bytes received and not yet taken.
    QByteArray takeReceived();

    // Sends what is queued, then closes (with a short timeout).
    void closeGracefully();
    // Closes at once, dropping what is queued.
    void abort();

    // Dotted decimal (an IPv4 peer on a dual-stack socket shows as IPv4).
    QByteArray peerAddress() const { return peerAddress_.toString().toLatin1(); }
    QHostAddress peerHostAddress() const { return peerAddress_; }
    // Empty until the reverse lookup has answered, and when it found no name.
    QByteArray hostName() const { return hostName_; }
    void setHostName(const QByteArray &name) { hostName_ = name; }

    QTcpSocket *socket() const { return socket_; }

Q_SIGNALS:
    void bytesArrived(ClientLink *link);
    // The connection is gone, whoever closed it. Emitted once.
    void closed(ClientLink *link);

private:
    void onDisconnected();

    QTcpSocket *socket_;
    qint64 unsentLimit_;
    QHostAddress peerAddress_;
    QByteArray hostName_;
    bool closing_ = false;
    bool closedEmitted_ = false;
};
