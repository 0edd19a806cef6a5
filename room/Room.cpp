/*
 * Keeps the seats in a fixed array and tells the host when one is taken or freed. Code that
 * changes a seat goes through seat(), which throws outside the room, whereas sending and the
 * own-seat check quietly refuse such numbers. Seats hold bare pointers to connections and their
 * contexts, so a connection's seats must be released when it ends. Taking or freeing a seat does
 * not report the online count; the caller does that separately.
 */
#include "room/Room.h"

#include "common/Gbk.h"
#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"

#include <stdexcept>

Room::Room(const ServerSettings &settings, SeatEvents &events) : settings_(settings), events_(events) {}

QString Room::tableTitle(int table, bool noPoint)
{
    return QStringLiteral("第%1%2").arg(table).arg(noPoint ? QStringLiteral("桌（不计点数）") : QStringLiteral("桌"));
}

const QByteArray &Room::emptySeatName()
{
    static const QByteArray name = Gbk::literal(u"<空位>");
    return name;
}

void Room::BuildRoom()
{
    // Clears all MaxTables tables, not only those in use.
    for (auto &table : tables_)
        table.fill(Pack{nullptr, nullptr, {}, emptySeatName(), SeatState::Free, {}});
    int noPointTables = 0;
    // Counts the unbroken run from table 1: with tables 1, 2 and 4 set as no-point, the host is
    // told 2.
    while (noPointTables < tableCount() && isNoPointTable(noPointTables + 1))
        ++noPointTables;
    events_.roomRebuilt(tableCount(), noPointTables);
}

bool Room::isInRoom(int table, int seat) const
{
    return table >= 1 && table <= tableCount() && seat >= 1 && seat <= SeatsPerTable;
}

bool Room::isOwnSeat(const ClientContext &sender, int table, int seat) const
{
    if (!isInRoom(table, seat))
        return false;
    const Pack &pack = this->seat(table, seat);
    // The occupied() test matters: a free seat has a null Connection, which would equal the link
    // of a sender without one.
    return pack.occupied() && pack.Connection == sender.link;
}

Pack &Room::seat(int table, int seat)
{
    if (!isInRoom(table, seat))
        throw std::out_of_range("seat (" + std::to_string(table) + ", " + std::to_string(seat) + ") is not in the room");
    return tables_[table - 1][seat - 1];
}

const Pack &Room::seat(int table, int seat) const
{
    // The cast lets both overloads share one range check; the other overload must therefore never
    // modify the room.
    return const_cast<Room *>(this)->seat(table, seat);
}

void Room::SendToTable(int table, const QByteArray &frame, int exceptSeat)
{
    for (int s = 1; s <= SeatsPerTable; ++s)
        if (s != exceptSeat)
            SendToSeat(table, s, frame);
}

void Room::SendToSeat(int table, int seat, const QByteArray &frame)
{
    // The seat note (99) passes on the table and seat numbers from the frame, so one outside the
    // room is dropped here before seat() would throw.
    if (!isInRoom(table, seat))
        return;
    const Pack &pack = this->seat(table, seat);
    // A seat whose holder is gone is skipped: nothing goes out on a closed
    // connection.
    if (pack.occupied() && pack.Connection && pack.Connection->isOpen())
        pack.Connection->send(frame);
}

void Room::takeSeat(int table, int seat, const ClientContext *holder, const QByteArray &name)
{
    Pack &pack = this->seat(table, seat);
    // A null holder still occupies the seat, but with no connection and an empty address; sends
    // skip it.
    ClientLink *connection = holder ? holder->link : nullptr;
    pack = Pack{connection, holder, connection ? connection->peerAddress() : QByteArray(), name, SeatState::Seated, {}};
    events_.seatRenamed(table, seat, name);
}

void Room::freeSeat(int table, int seat)
{
    this->seat(table, seat) = Pack{nullptr, nullptr, {}, emptySeatName(), SeatState::Free, {}};
    events_.seatRenamed(table, seat, emptySeatName());
}

void Room::releaseConnection(const ClientLink *connection, const Vacated &vacated)
{
    for (int t = 1; t <= tableCount(); ++t) {
        for (int s = 1; s <= SeatsPerTable; ++s) {
            const Pack &pack = seat(t, s);
            if (!pack.occupied() || pack.Connection != connection)
                continue;
            // Saved first, because freeSeat() overwrites the very Pack that this reference names.
            const SeatState before = pack.State;
            freeSeat(t, s);
            if (vacated)
                vacated(t, s, before);
        }
    }
}

bool Room::isHeldUnderItsLogin(int table, int seat) const
{
    const Pack &pack = this->seat(table, seat);
    // An empty LoginName is no login: a connection that never logged in
    // holds a seat under the empty name without being that account.
    return pack.occupied() && pack.Holder && pack.Connection && pack.Connection->isOpen()
           && !pack.Holder->LoginName.isEmpty() && pack.Holder->LoginName == pack.PlayerName;
}

void Room::UpdateOnlineCount(SeatChange after)
{
    events_.seatsChanged(after);
}
