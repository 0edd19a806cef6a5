#pragma once
// The relays inside one table while a hand is played (04 to 13), the table
// chat (14), the note to one seat (99) and the operator's message to every
// seated player. The server gives the game actions no meaning: it tags them
// with the acting seat and passes them on.

#include <QByteArray>

class Dispatcher;
class Room;

namespace RelayHandlers {

// Enters commands 04 to 14 and 99 in the dispatcher.
void install(Dispatcher &dispatcher, Room &room);

// "00" + the text (GBK bytes, as typed) to every occupied seat of the tables
// in use; connections without a seat hear nothing.
void sendOperatorMessage(Room &room, const QByteArray &text);

} // namespace RelayHandlers
