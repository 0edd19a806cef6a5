#pragma once
// Bytes as a client writes and reads them, for end-to-end tests over
// RawClient: client frames, expected server frames, and reading by length.

#include "support/RawClient.h"

#include <QByteArray>
#include <memory>

namespace Wire {

// Four length digits (the whole frame), two command, two table, one seat,
// then the payload.
QByteArray clientFrame(int command, int table, int seat, const QByteArray &payload = {});
// What the server sends: four length digits (payload + 6), the two command
// characters, the payload.
QByteArray serverFrame(const QByteArray &command, const QByteArray &payload);

// GBK bytes of a text written in the source.
QByteArray gbk(const char16_t *text);

// One whole server frame, read by its length digits; what arrived when the
// frame does not come whole.
QByteArray readFrame(RawClient &client);

// A client connected to the port that has read its greeting frame; with a
// receive buffer, one that fills up when it stops reading (RawClient).
std::unique_ptr<RawClient> greetedClient(quint16 port, int receiveBuffer = 0);

// Asks for the table list and returns the first frame that comes back: a
// frame sent to this client earlier shows up in its place, so a "03" frame
// proves that nothing else was sent in between.
QByteArray frameAfterProbe(RawClient &client);

} // namespace Wire
