#pragma once
// The listening socket and its connections: greeting, receive loop, traffic
// line, cutting and dispatching frames, closing. It knows bytes and
// connections only: what a closed connection means to the room, and how a
// failure is shown, is for whoever listens to its signals.

#include "common/RoomConfig.h"
#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/WireMeter.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;
class HostResolver;
struct ClientContext;

class ProtocolServer : public QObject
{
    Q_OBJECT

public:
    // Out of descriptors (or after another failure of accept), the listener
    // stops accepting for this long at a time; the connections that wait
    // stay in the system's queue until a descriptor is free.
    static constexpr int AcceptRetryMs = 1000;
    // Descriptors the game port leaves to the rest of the room: the database
    // and its journal, the web console and its connections, name lookups,
    // Qt's own. A room full of connections can still settle a hand.
    static constexpr int SpareDescriptors = 64;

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
    // What the socket listens on: QHostAddress::Any for both families.
    QHostAddress serverAddress() const;
    // While listening: a warning when the descriptor limit holds fewer
    // connections than MaxConnections allows (or no cap is set); else empty.
    QString descriptorShortfall() const;
    // Open client connections, not counting those closing or asked to close.
    int connectionCount() const;

    void setGreeting(QByteArray counts) { greetingCounts_ = std::move(counts); }
    void setUnsentLimit(qint64 bytes) { unsentLimit_ = bytes; }
    // Whether each chunk renders a traffic line (off by default: a room
    // that keeps no traffic list pays nothing for it).
    void setTrafficLines(bool on) { trafficLines_ = on; }
    // The caps checked at accept and the silence after which a connection
    // that has not joined the room is closed; read when listening starts.
    void setLimits(const ConnectionLimits &limits) { limits_ = limits; }
    // Whether a connection has joined the room (logged in, or holds a seat).
    // Asked after each of its frames until it says yes; a connection that
    // has joined is never closed for its silence.
    void setJoinedTest(std::function<bool(const ClientContext &)> joined) { joined_ = std::move(joined); }
    // Told of every chunk and frame of the connections opened from now on;
    // not owned, null for none.
    void setWireMeter(WireMeter *meter) { meter_ = meter; }

    // The receive step of one connection, exposed for tests that feed chunks:
    // append, traffic line (when on), then cut and dispatch every whole frame in order.
    // A handler failure loses its frame only; the frames behind it are still
    // handled, and each failure is emitted as handlerFailed.
    void receive(ClientContext &context, const QByteArray &chunk);
    // Finishes a frame whose handler set its connection's `waiting` (it
    // asked the database): runs the step with the connection's context, or
    // with null when the connection has gone meanwhile (the room stopped, the
    // peer went away); a failure of the step is a handlerFailed like any
    // handler's. Then the connection's later frames are read and handled.
    // The link is held by a QPointer: a link deleted meanwhile reads as gone.
    // The frame's command goes to the wire meter with the outcome.
    void finishHeld(const QPointer<ClientLink> &link, int command, const std::function<void(ClientContext *)> &step);
    // A connection accepted by the listener, or one whose connected socket
    // the caller made itself (the session fuzz target's socket pairs): the
    // server takes the socket, greets it and serves it like any other.
    void ServerSocketClientConnect(QTcpSocket *socket);

Q_SIGNALS:
    // One line of the traffic list, GBK bytes, passwords already masked.
    void trafficLine(const QByteArray &line);
    // A handler threw; its frame is lost, the connection goes on.
    void handlerFailed(const std::exception &error);
    // Accepting stopped for want of descriptors (or a failure of accept);
    // emitted once a burst: the burst ends when no connection waits any
    // more, which acceptingResumed tells.
    void acceptingPaused(const QString &text);
    void acceptingResumed(const QString &text);
    // A connection beyond a cap was closed at once, without a greeting.
    void connectionRefused(const QString &text);
    // A connection was accepted and greeted.
    void linkOpened(ClientLink *link);
    // A client connection went away while the server ran (not by stop()):
    // whatever the room kept for it must go. The link is deleted later.
    void linkClosed(ClientLink *link);
    // A connection opened or went away: the open connections now.
    void connectionsChanged(int connections);

private:
    void acceptPending();
    // Whether a descriptor below the spare ones is free for a connection.
    bool descriptorFree() const;
    // Serves the accepted descriptor, or closes it when a cap refuses it.
    void admit(int descriptor, const QHostAddress &peer);
    // Why a connection from the address is refused; empty when it is not.
    QString refusalFor(const QHostAddress &address) const;
    void pauseAccepting(const QString &cause);
    void closeSilentLinks();
    // The other two socket events of a client connection.
    void ServerSocketClientRead(ClientLink *link);
    void ServerSocketClientDisconnect(ClientLink *link);
    void handleFrames(ClientContext &context);
    // The bookkeeping after a frame was handled: the silence clock, the join
    // test and a close the handler asked for; false when the connection is
    // closing now.
    bool frameDone(ClientContext &context);
    void runAfterStopped();
    // Runs a handler's step; what it throws is emitted as handlerFailed, and
    // true returned.
    bool runHandler(const std::function<void()> &step);

    Dispatcher &dispatcher_;
    HostResolver &resolver_;
    QTcpServer *listener_;
    QByteArray greetingCounts_;
    qint64 unsentLimit_ = ClientLink::DefaultUnsentLimit;
    bool trafficLines_ = false;
    ConnectionLimits limits_;
    std::function<bool(const ClientContext &)> joined_;
    WireMeter *meter_ = nullptr;
    // The listener's own read notifier is off: this one accepts, so that a
    // failed accept can stop it (QTcpServer's would fire again at once).
    std::unique_ptr<QSocketNotifier> acceptReady_;
    QTimer acceptRetry_;
    bool acceptPaused_ = false;
    QTimer silenceCheck_;
    // Time since the server was made, for each connection's last frame.
    QElapsedTimer clock_;
    std::map<ClientLink *, std::unique_ptr<ClientContext>> contexts_;
    QHash<QHostAddress, int> perAddress_;
    std::set<ClientLink *> stopping_;
    std::vector<std::function<void()>> afterStopped_;
};
