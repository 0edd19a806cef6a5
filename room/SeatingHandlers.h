#pragma once
// Who sits where, and the points carried between the game and the accounts:
// sit down (01), leave (02), table list (03), quit (15) and the settlement
// of a hand (22). No-point tables never touch the database; the counted
// tables' statements run on the database worker (DatabaseRequests), and the
// sender's next frame is handled once its statement committed or failed.

#include "data/DatabaseError.h"
#include "room/Room.h"

#include <QByteArray>
#include <QHash>

class DatabaseRequests;
class Dispatcher;
struct ClientContext;
struct ClientFrame;

class SeatingHandlers
{
public:
    SeatingHandlers(Room &room, DatabaseRequests &requests);

    // Enters the five commands in the dispatcher, which keeps the handlers.
    static void install(Dispatcher &dispatcher, Room &room, DatabaseRequests &requests);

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
    // Reads the balances of everyone at the counted table and sends its seat
    // list, as long as the sitter still holds the seat; read again when
    // someone sat down at the table while the balances were read.
    void announceSeatList(ClientContext &sitter, int table, int seat);
    // A sit-down whose balances could not be read: the seat is free again
    // and the online count back; returns the failure to report.
    DatabaseError refuseSeat(ClientContext &sitter, int table, int seat, const std::exception &why);
    // Writes a balance on the worker, held through an outage; a write that
    // finds no account fails like any other, and a failure names the
    // account and the balance, so that the operator can write it by hand.
    template <typename Write>
    void writeBalance(ClientContext &sender, int table, int seat, const QByteArray &name, qint32 balance, Write write);

    Room &room_;
    DatabaseRequests &requests_;
};
