/*
 * Joins the seats' names and points into semicolon-separated payloads; both seat lists run through
 * one loop that also writes to the seats, while the table list only reads.
 */
#include "room/SeatLists.h"

#include "room/Room.h"

namespace SeatLists {

namespace {
QByteArray twoDigits(qint64 value)
{
    return QByteArray::number(value).rightJustified(2, '0');
}
} // namespace

QByteArray seatList(Room &room, int table, const std::function<QByteArray(const Pack &)> &pointsOf)
{
    QByteArray list;
    for (int s = 1; s <= Room::SeatsPerTable; ++s) {
        Pack &pack = room.seat(table, s);
        const bool empty = pack.PlayerName == Room::emptySeatName();
        // SeatingHandlers::refuseSeat takes a non-empty value here as a sign that the table has
        // heard of the sitter, so build a list only to send it.
        pack.ShownPoints = empty ? QByteArray("0") : pointsOf(pack);
        list += pack.PlayerName + ';' + pack.ShownPoints + ';';
    }
    return list;
}

QByteArray notionalSeatList(Room &room, int table)
{
    const QByteArray points = room.settings().notionalPoints();
    return seatList(room, table, [&points](const Pack &) { return points; });
}

QByteArray tableList(const Room &room)
{
    // 8 tables with NOPOINT 2 begin "08402"; an unset NOPOINT gives "00".
    QByteArray list = twoDigits(room.tableCount()) + '4' + twoDigits(room.settings().NOPOINT.value_or(0));
    for (int t = 1; t <= room.tableCount(); ++t)
        for (int s = 1; s <= Room::SeatsPerTable; ++s)
            list += room.seat(t, s).PlayerName + ';';
    return list;
}

} // namespace SeatLists
