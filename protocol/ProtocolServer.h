#pragma once
// The listening socket and its connections: greeting, receive loop, traffic
// line, cutting and dispatching frames, closing.

#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/FailureBurst.h"
#include "protocol/Room.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QTcpServer;
class QTcpSocket;
class HostResolver;
struct ClientContext;

class ProtocolServer : public QObject
{
    Q_OBJECT

public:
    // What the rest of the table hears when a seat's client vanished without
    // leaving (table, seat, its state before it was freed). The default sends
    // "000702" + seat to the table when the seat was Playing.
    using VacancyNotice = std::function<void(int, int, SeatState)>;

    // After an accept failure (out of file descriptors) accepting resumes
    // after this delay; the operator hears of it once per start.
    static constexpr int AcceptRetryMs = 1000;

    ProtocolServer(Room &room, Dispatcher &dispatcher, RoomObserver &observer, HostResolver &resolver,
                   QObject *parent = nullptr);
    ~ProtocolServer() override;

    // Starts listening on the port; false with the socket layer's error text.
    bool start(qint64 port, QString *error);
    // Closes the listener and every client connection gracefully. Seats are
    // freed without notices; the caller rebuilds the room.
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
    void setVacancyNotice(VacancyNotice notice) { vacancyNotice_ = std::move(notice); }
    // The notice a leave during a hand gives: "000702" + seat to the rest of
    // the table when the seat was Playing, nothing otherwise.
    static VacancyNotice playingLeaveNotice(Room &room);

    // The receive step of one connection, exposed for tests that feed chunks:
    // append, traffic line, then cut and dispatch every whole frame in order.
    // A handler failure loses its frame only; the frames behind it are still
    // handled, and the failures reach the error display once per burst.
    void receive(ClientContext &context, const QByteArray &chunk);

private:
    void acceptPending();
    void onAcceptError();
    // The three socket events of a client connection.
    void ServerSocketClientConnect(QTcpSocket *socket);
    void ServerSocketClientRead(ClientLink *link);
    void ServerSocketClientDisconnect(ClientLink *link);
    void handleFrames(ClientContext &context);
    void runAfterStopped();
    void dispatchFrame(ClientContext &context, const ClientFrame &frame);

    Room &room_;
    Dispatcher &dispatcher_;
    RoomObserver &observer_;
    HostResolver &resolver_;
    QTcpServer *listener_;
    QByteArray greetingCounts_;
    qint64 unsentLimit_ = ClientLink::DefaultUnsentLimit;
    VacancyNotice vacancyNotice_;
    bool acceptErrorReported_ = false;
    FailureBurst failures_;
    std::map<ClientLink *, std::unique_ptr<ClientContext>> contexts_;
    std::set<ClientLink *> stopping_;
    std::vector<std::function<void()>> afterStopped_;
};
