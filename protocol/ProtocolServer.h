#pragma once
// The listening socket and its connections: greeting, receive loop, traffic
// line, cutting and dispatching frames, closing. It knows bytes and
// connections only: what a closed connection means to the room, and how a
// failure is shown, is for whoever listens to its signals.

#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

class QTcpServer;
class QTcpSocket;
class HostResolver;
struct ClientContext;

class ProtocolServer : public QObject
{
    Q_OBJECT

public:
    // After an accept failure (out of file descriptors) accepting resumes
    // after this delay; the operator hears of it once per start.
    static constexpr int AcceptRetryMs = 1000;

    ProtocolServer(Dispatcher &dispatcher, HostResolver &resolver, QObject *parent = nullptr);
    ~ProtocolServer() override;

    // Starts listening on the port of the address; false with the socket
    // layer's error text.
    bool start(const QHostAddress &address, qint64 port, QString *error);
    // Closes the listener and every client connection gracefully. No
    // linkClosed is emitted for them: the caller frees every seat at once.
    void stop();
    // Calls done once every connection that stop() closed has gone (at once
    // when none is left): its queued frames are out, or its close timed out.
    void whenStopped(std::function<void()> done);
    bool isListening() const;
    quint16 serverPort() const;
    // Open client connections, not counting those closing or asked to close.
    int connectionCount() const;

    void setGreeting(QByteArray counts) { greetingCounts_ = std::move(counts); }
    void setUnsentLimit(qint64 bytes) { unsentLimit_ = bytes; }
    // Whether each chunk renders a traffic line (off by default: a room
    // that keeps no traffic list pays nothing for it).
    void setTrafficLines(bool on) { trafficLines_ = on; }

    // The receive step of one connection, exposed for tests that feed chunks:
    // append, traffic line (when on), then cut and dispatch every whole frame in order.
    // A handler failure loses its frame only; the frames behind it are still
    // handled, and each failure is emitted as handlerFailed.
    void receive(ClientContext &context, const QByteArray &chunk);
    // A connection accepted by the listener, or one whose connected socket
    // the caller made itself (the session fuzz target's socket pairs): the
    // server takes the socket, greets it and serves it like any other.
    void ServerSocketClientConnect(QTcpSocket *socket);

Q_SIGNALS:
    // One line of the traffic list, GBK bytes, passwords already masked.
    void trafficLine(const QByteArray &line);
    // A handler threw; its frame is lost, the connection goes on.
    void handlerFailed(const std::exception &error);
    // Accepting failed (out of descriptors); emitted once per start.
    void acceptFailed(const QString &text);
    // A client connection went away while the server ran (not by stop()):
    // whatever the room kept for it must go. The link is deleted later.
    void linkClosed(ClientLink *link);
    // A connection opened or went away: the open connections now.
    void connectionsChanged(int connections);

private:
    void acceptPending();
    void onAcceptError();
    // The other two socket events of a client connection.
    void ServerSocketClientRead(ClientLink *link);
    void ServerSocketClientDisconnect(ClientLink *link);
    void handleFrames(ClientContext &context);
    void runAfterStopped();
    void dispatchFrame(ClientContext &context, const ClientFrame &frame);

    Dispatcher &dispatcher_;
    HostResolver &resolver_;
    QTcpServer *listener_;
    QByteArray greetingCounts_;
    qint64 unsentLimit_ = ClientLink::DefaultUnsentLimit;
    bool acceptErrorReported_ = false;
    bool trafficLines_ = false;
    std::map<ClientLink *, std::unique_ptr<ClientContext>> contexts_;
    std::set<ClientLink *> stopping_;
    std::vector<std::function<void()>> afterStopped_;
};
