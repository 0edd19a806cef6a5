#pragma once
// Who sits where, and the points carried between the game and the accounts:
// sit down (01), leave (02), table list (03), quit (15) and the settlement
// of a hand (22). No-point tables never touch the database.

#include "data/AccountStore.h"
#include "room/Room.h"

#include <QByteArray>

class Dispatcher;
class QueryObject;
struct ClientContext;
struct ClientFrame;

class SeatingHandlers
{
public:
    SeatingHandlers(Room &room, QueryObject &query);

    // Enters the five commands in the dispatcher, which keeps the handlers.
    static void install(Dispatcher &dispatcher, Room &room, QueryObject &query);

    // A vanished client's seat is told to its table like a leave: "000702"
    // and the seat when it was Playing, else the seat list with COUNTS x 500.
    // A quit (15) during a hand is told the same way.
    static Room::Vacated vacancyNotice(Room &room);

    void sitDown(ClientContext &sender, const ClientFrame &frame);
    void leave(ClientContext &sender, const ClientFrame &frame);
    void tableList(ClientContext &sender, const ClientFrame &frame);
    void quit(ClientContext &sender, const ClientFrame &frame);
    void settle(ClientContext &sender, const ClientFrame &frame);

private:
    // Not "<空位>", and at a counted table the connection's login name,
    // which is never empty there.
    bool isSeatNameAccepted(const ClientContext &sender, int table, const QByteArray &name) const;
    void leaveDuringHand(ClientContext &sender, int table, int seat, const QByteArray &payload);
    // Frees the seat, has the connection closed and counts the room again.
    void vacate(ClientContext &sender, int table, int seat);
    QByteArray seatListWithBalances(int table);

    Room &room_;
    AccountStore accounts_;
};
