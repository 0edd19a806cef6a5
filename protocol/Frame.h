#pragma once
// Frames on the wire. A client frame: four length digits (the whole frame),
// two command digits, two table digits, one seat digit, the payload. A server
// frame: four length digits, two command digits, the payload.

#include <QByteArray>

struct ClientFrame
{
    int command = 0;
    int table = 0;
    int seat = 0;
    QByteArray payload;
};

namespace ServerFrame {

constexpr int HeaderSize = 6;
constexpr int MaxPayload = 9993;

// Length digits + command + payload; a payload above 9993 bytes is cut at
// the last whole GBK character that fits.
QByteArray build(int command, const QByteArray &payload);

// The seven-byte frame of a command (00-99) whose payload is one seat digit,
// built once per command and seat and shared by every send.
QByteArray seatSignal(int command, int seat);

} // namespace ServerFrame
