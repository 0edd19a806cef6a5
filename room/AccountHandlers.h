#pragma once
// The account and card messages: login (16), registration (17), profile
// update (18), profile query (19) and prepaid card (88). Each answers its
// sender with one reply frame; the login records the account on the
// connection (LoginName), the only account state the room holds. Every
// statement runs on the database worker (DatabaseRequests); the sender's
// next frame is handled after its reply.

#include <QByteArray>
#include <QString>

class DatabaseRequests;
class Dispatcher;
class QueryObject;
class Room;
class RoomObserver;
struct ClientContext;
struct ClientFrame;

class AccountHandlers
{
public:
    AccountHandlers(Room &room, DatabaseRequests &requests, RoomObserver &observer);

    // Enters the five commands in the dispatcher, which keeps the handlers;
    // the observer hears of every step that went to the database.
    static void install(Dispatcher &dispatcher, Room &room, DatabaseRequests &requests, RoomObserver &observer);

    void login(ClientContext &sender, const ClientFrame &frame);
    void registration(ClientContext &sender, const ClientFrame &frame);
    void updateProfile(ClientContext &sender, const ClientFrame &frame);
    void queryProfile(ClientContext &sender, const ClientFrame &frame);
    void loadCard(ClientContext &sender, const ClientFrame &frame);

private:
    // Seats under the name whose connection is logged in under it: a seat
    // taken under the name without that login (no-point tables need none)
    // does not keep the account's owner out.
    int seatsHeldUnderLogin(const QByteArray &name) const;
    // Runs the job on the worker and replies with the payload it returns,
    // marked as a step that went to the database.
    template <typename Job>
    void replyFromDatabase(ClientContext &sender, int command, Job job);
    // The same for a write held through an outage (DatabaseRequests::hold),
    // named `what` in the log.
    template <typename Job>
    void replyHeld(ClientContext &sender, int command, const QString &what, Job job);
    // The traffic list's mark that a handler went to the database.
    void markDatabaseStep();

    Room &room_;
    DatabaseRequests &requests_;
    RoomObserver &observer_;
};
