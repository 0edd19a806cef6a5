#include "protocol/Frame.h"

#include "common/Gbk.h"

namespace ServerFrame {

namespace {
QByteArray digits(qsizetype value, int width)
{
    return QByteArray::number(value).rightJustified(width, '0');
}
} // namespace

QByteArray build(int command, const QByteArray &payload)
{
    // Only an over-long payload is touched: a relayed payload within the
    // bound goes out byte for byte, even when it ends in half a character.
    const QByteArray body = payload.size() > MaxPayload ? Gbk::cutAtCharacter(payload, MaxPayload) : payload;
    return digits(body.size() + HeaderSize, 4) + digits(command, 2) + body;
}

} // namespace ServerFrame
