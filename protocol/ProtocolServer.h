#pragma once
// The listening socket and its connections: greeting, receive loop, traffic
// line, cutting and dispatching frames, closing.

#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/Room.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class HostResolver;
struct ClientContext;

class ProtocolServer : public QObject
{
    Q_OBJECT

public:
    // What the rest of the table hears when a seat's client vanished without
    // leaving (table, seat, its state before it was freed).
    using VacancyNotice = std::function<void(int, int, SeatState)>;

    ProtocolServer(Room &room, Dispatcher &dispatcher, RoomObserver &observer, HostResolver &resolver,
                   QObject *parent = nullptr);
    ~ProtocolServer() override;

    // Starts listening on the port; false with the socket layer's error text.
    bool start(qint64 port, QString *error);
    // Closes the listener and every client connection.
    void stop();
    bool isListening() const;
    quint16 serverPort() const;
    int connectionCount() const;

    void setGreeting(QByteArray counts) { greetingCounts_ = std::move(counts); }
    void setUnsentLimit(qint64 bytes) { unsentLimit_ = bytes; }
    void setVacancyNotice(VacancyNotice notice) { vacancyNotice_ = std::move(notice); }

    // The receive step of one connection, exposed for tests that feed chunks.
    void receive(ClientContext &context, const QByteArray &chunk);

private:
    void acceptPending();
    void onBytes(ClientLink *link);
    void onClosed(ClientLink *link);
    void handle(ClientContext &context);

    Room &room_;
    Dispatcher &dispatcher_;
    RoomObserver &observer_;
    HostResolver &resolver_;
    QTcpServer *listener_;
    QByteArray greetingCounts_;
    qint64 unsentLimit_ = ClientLink::DefaultUnsentLimit;
    VacancyNotice vacancyNotice_;
    std::map<ClientLink *, std::unique_ptr<ClientContext>> contexts_;
};
