#include "room/RelayHandlers.h"

#include "common/Gbk.h"
#include "protocol/Dispatcher.h"
#include "room/Room.h"

namespace RelayHandlers {

namespace {
constexpr int OperatorMessage = 0;
constexpr int Ready = 4;
constexpr int StartOfHand = 5;
constexpr int FirstEchoedAction = 6;
constexpr int LastEchoedAction = 12;
constexpr int ActionToOthers = 13;
constexpr int Chat = 14;
constexpr int NoteToSeat = 99;

// The 7-byte relay of a seat's signal: command + the acting seat's digit.
QByteArray seatSignal(const ClientFrame &frame)
{
    return ServerFrame::seatSignal(frame.command, frame.seat);
}

using Relay = void (*)(Room &, const ClientFrame &);

// Runs the relay only for a request from the sender's own seat; any other
// request is ignored without a reply.
Dispatcher::Handler fromOwnSeat(Room &room, Relay relay)
{
    return [&room, relay](ClientContext &sender, const ClientFrame &frame) {
        if (room.isOwnSeat(sender, frame.table, frame.seat))
            relay(room, frame);
    };
}

void echoToTable(Room &room, const ClientFrame &frame)
{
    room.SendToTable(frame.table, seatSignal(frame));
}

void echoToOthers(Room &room, const ClientFrame &frame)
{
    room.SendToTable(frame.table, seatSignal(frame), frame.seat);
}

void ready(Room &room, const ClientFrame &frame)
{
    room.seat(frame.table, frame.seat).State = SeatState::Ready;
    echoToTable(room, frame);
}

// Only the occupied seats are marked Playing: an empty seat marked so could
// not be taken again until the next stop, shrinking a live room.
void startOfHand(Room &room, const ClientFrame &frame)
{
    const QByteArray relay = ServerFrame::build(StartOfHand, frame.payload);
    for (int s = 1; s <= Room::SeatsPerTable; ++s) {
        Pack &pack = room.seat(frame.table, s);
        if (!pack.occupied())
            continue;
        room.SendToSeat(frame.table, s, relay);
        pack.State = SeatState::Playing;
    }
}

void chat(Room &room, const ClientFrame &frame)
{
    static const QByteArray says = Gbk::literal(u"说道：");
    const QByteArray line = room.seat(frame.table, frame.seat).PlayerName + says + frame.payload;
    room.SendToTable(frame.table, ServerFrame::build(Chat, line));
}

// Two texts joined by "*"; both are empty in this room, which makes the
// note the seven bytes "000799*".
void noteToSeat(Room &room, const ClientFrame &frame)
{
    room.SendToSeat(frame.table, frame.seat, ServerFrame::build(NoteToSeat, QByteArrayLiteral("*")));
}
} // namespace

void install(Dispatcher &dispatcher, Room &room)
{
    dispatcher.add(Ready, fromOwnSeat(room, ready));
    dispatcher.add(StartOfHand, fromOwnSeat(room, startOfHand));
    for (int command = FirstEchoedAction; command <= LastEchoedAction; ++command)
        dispatcher.add(command, fromOwnSeat(room, echoToTable));
    dispatcher.add(ActionToOthers, fromOwnSeat(room, echoToOthers));
    dispatcher.add(Chat, fromOwnSeat(room, chat));
    // The addressed seat is named by the frame; the sender need hold none.
    dispatcher.add(NoteToSeat, [&room](ClientContext &, const ClientFrame &frame) { noteToSeat(room, frame); });
}

void sendOperatorMessage(Room &room, const QByteArray &text)
{
    const QByteArray message = ServerFrame::build(OperatorMessage, text);
    for (int t = 1; t <= room.tableCount(); ++t)
        room.SendToTable(t, message);
}

} // namespace RelayHandlers
