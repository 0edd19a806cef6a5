/*
 * Builds the fixed-width frames of the room's protocol and reads them back by their length digits,
 * which count the whole frame including themselves.
 */
#include "support/Wire.h"

#include "common/Gbk.h"

namespace Wire {

namespace {
QByteArray digits(qsizetype value, int width)
{
    return QByteArray::number(value).rightJustified(width, '0');
}
} // namespace

QByteArray clientFrame(int command, int table, int seat, const QByteArray &payload)
{
    // The 9 is 4 + 2 + 2 + 1 digits of header: clientFrame(3, 0, 0) gives "000903000".
    return digits(payload.size() + 9, 4) + digits(command, 2) + digits(table, 2) + digits(seat, 1) + payload;
}

QByteArray serverFrame(const QByteArray &command, const QByteArray &payload)
{
    return digits(payload.size() + 6, 4) + command + payload;
}

QByteArray gbk(const char16_t *text)
{
    return Gbk::literal(text);
}

QByteArray readFrame(RawClient &client)
{
    const QByteArray length = client.read(4);
    bool ok = false;
    const int size = length.toInt(&ok);
    // A length below 4 could not cover its own digits and would make the next read's size
    // negative.
    if (length.size() < 4 || !ok || size < 4)
        return length;
    return length + client.read(size - 4);
}

std::unique_ptr<RawClient> greetedClient(quint16 port, int receiveBuffer)
{
    auto client = std::make_unique<RawClient>(port, receiveBuffer);
    readFrame(*client);
    return client;
}

QByteArray frameAfterProbe(RawClient &client)
{
    client.send(clientFrame(3, 0, 0));
    return readFrame(client);
}

} // namespace Wire
