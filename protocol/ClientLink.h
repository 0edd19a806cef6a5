#pragma once
// One client connection: sending with a bound on unsent bytes, graceful and
// abrupt closing, the peer's address and its host name (looked up once, when
// the connection opens).

#include <QByteArray>
#include <QObject>

class QTcpSocket;

class ClientLink : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultUnsentLimit = 1 << 20;

    ClientLink(QTcpSocket *socket, qint64 unsentLimit, QObject *parent = nullptr);
    ~ClientLink() override;

    // Queues the bytes; a link past its unsent bound is cut off. Nothing is
    // sent on a link that is closing or closed.
    void send(const QByteArray &bytes);
    bool isOpen() const;

    // Sends what is queued, then closes (with a short timeout).
    void closeGracefully();
    // Closes at once, dropping what is queued.
    void abort();

    QByteArray peerAddress() const { return peerAddress_; }
    QByteArray hostName() const { return hostName_; }
    void setHostName(const QByteArray &name) { hostName_ = name; }

    QTcpSocket *socket() const { return socket_; }

Q_SIGNALS:
    void bytesArrived(ClientLink *link);
    void closed(ClientLink *link);

private:
    QTcpSocket *socket_;
    qint64 unsentLimit_;
    QByteArray peerAddress_;
    QByteArray hostName_;
    bool closing_ = false;
};
