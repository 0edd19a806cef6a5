#pragma once
// The account and card messages: login (16), registration (17), profile
// update (18), profile query (19) and prepaid card (88). Each answers its
// sender with one reply frame; the login records the account on the
// connection (LoginName), the only account state the room holds.

#include "data/AccountStore.h"
#include "data/CardStore.h"

#include <QByteArray>

class Dispatcher;
class QueryObject;
class Room;
class RoomObserver;
struct ClientContext;
struct ClientFrame;

class AccountHandlers
{
public:
    AccountHandlers(Room &room, QueryObject &query, RoomObserver &observer);

    // Enters the five commands in the dispatcher, which keeps the handlers;
    // the observer hears of every step that went to the database.
    static void install(Dispatcher &dispatcher, Room &room, QueryObject &query, RoomObserver &observer);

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
    // The 88 reply's payload: "0" refused, "2" no account took the points,
    // "1" and the points.
    QByteArray redeem(const QByteArray &account, const QByteArray &cardId, const QByteArray &password);
    // The traffic list's mark that a handler went to the database.
    void markDatabaseStep();

    Room &room_;
    RoomObserver &observer_;
    AccountStore accounts_;
    CardStore cards_;
};
