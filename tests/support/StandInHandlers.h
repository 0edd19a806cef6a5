#pragma once
// Minimal handlers for exercising the protocol core and the registry before
// (and apart from) the room's real message handlers. They use command numbers
// that no client command has.
//
//   51 sit:   takes seat (t, s) under the payload as name, if it is free.
//   52 quit:  sends "000752" + seat to the leaver, frees the seat and asks
//             for the connection to be closed.
//   53 relay: sends "53" + payload to every occupied seat of table t.
//   54 echo:  sends "54" + payload back to the sender.

class Dispatcher;
class Room;

namespace StandIn {

constexpr int Sit = 51;
constexpr int Quit = 52;
constexpr int Relay = 53;
constexpr int Echo = 54;

void install(Dispatcher &dispatcher, Room &room);
// The sit stand-in under another command number: takes seat (t, s) under the
// payload as name if it is free and updates the online count, with no reply.
void addSit(Dispatcher &dispatcher, Room &room, int command);

} // namespace StandIn
