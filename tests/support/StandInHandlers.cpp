/*
 * Registers small handlers with a dispatcher that act directly on the room's seats and
 * connections. They hold the room by reference, so it must outlive their use.
 */
#include "support/StandInHandlers.h"

#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "room/Room.h"

namespace StandIn {

void install(Dispatcher &dispatcher, Room &room)
{
    addSit(dispatcher, room, Sit);
    dispatcher.add(Quit, [&room](ClientContext &sender, const ClientFrame &frame) {
        if (!room.isOwnSeat(sender, frame.table, frame.seat))
            return;
        // The farewell goes out while the seat still leads to the leaver; once it is freed,
        // SendToSeat would no longer reach them there. Someone leaving seat 2 gets 0007522.
        room.SendToSeat(frame.table, frame.seat, ServerFrame::build(Quit, QByteArray::number(frame.seat)));
        room.freeSeat(frame.table, frame.seat);
        sender.closeRequested = true;
        room.UpdateOnlineCount(SeatChange::Left);
    });
    dispatcher.add(Relay, [&room](ClientContext &, const ClientFrame &frame) {
        room.SendToTable(frame.table, ServerFrame::build(Relay, frame.payload));
    });
    dispatcher.add(Echo, [](ClientContext &sender, const ClientFrame &frame) {
        sender.link->send(ServerFrame::build(Echo, frame.payload));
    });
}

void addSit(Dispatcher &dispatcher, Room &room, int command)
{
    dispatcher.add(command, [&room](ClientContext &sender, const ClientFrame &frame) {
        // isInRoom comes first because table and seat are the client's own numbers; seat() is
        // asked only about places that exist.
        if (!room.isInRoom(frame.table, frame.seat) || room.seat(frame.table, frame.seat).occupied())
            return;
        room.takeSeat(frame.table, frame.seat, &sender, frame.payload);
        room.UpdateOnlineCount(SeatChange::SatDown);
    });
}

} // namespace StandIn
