#include "protocol/Frame.h"

#include "common/Gbk.h"

#include <array>
#include <cstring>

namespace ServerFrame {

namespace {
constexpr int Commands = 100;
constexpr int SeatDigits = 10;

// Writes the value as exactly `width` decimal digits, leading zeros kept.
void putDigits(char *out, qsizetype value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        out[i] = static_cast<char>('0' + value % 10);
}
} // namespace

QByteArray build(int command, const QByteArray &payload)
{
    // Only an over-long payload is touched: a relayed payload within the
    // bound goes out byte for byte, even when it ends in half a character.
    const QByteArray body = payload.size() > MaxPayload ? Gbk::cutAtCharacter(payload, MaxPayload) : payload;
    QByteArray frame(HeaderSize + body.size(), Qt::Uninitialized);
    char *out = frame.data();
    putDigits(out, frame.size(), 4);
    putDigits(out + 4, command, 2);
    std::memcpy(out + HeaderSize, body.constData(), static_cast<size_t>(body.size()));
    return frame;
}

QByteArray seatSignal(int command, int seat)
{
    Q_ASSERT(command >= 0 && command < Commands && seat >= 0 && seat < SeatDigits);
    static std::array<QByteArray, Commands * SeatDigits> built;
    QByteArray &frame = built[static_cast<size_t>(command * SeatDigits + seat)];
    if (frame.isNull())
        frame = build(command, QByteArray(1, static_cast<char>('0' + seat)));
    return frame;
}

} // namespace ServerFrame
