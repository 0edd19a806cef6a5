#include "protocol/FrameCutter.h"

namespace FrameCutter {

namespace {

// Decimal ASCII digits only: QByteArray::toInt would also take signs and
// blanks, which the wire does not allow.
std::optional<int> digitsAt(QByteArrayView bytes, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = bytes[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

Cut malformed()
{
    return Cut{Cut::Kind::Malformed, 0, {}};
}

} // namespace

std::optional<int> announcedLength(QByteArrayView bytes)
{
    if (bytes.size() < LengthSize)
        return std::nullopt;
    const std::optional<int> length = digitsAt(bytes, 0, LengthSize);
    if (!length || *length < HeaderSize)
        return std::nullopt;
    return length;
}

Cut next(QByteArrayView buffer)
{
    // Four bytes are a header: once they are in, they either give a length
    // or the stream is lost, whatever follows.
    if (buffer.size() < LengthSize)
        return {};
    const std::optional<int> length = announcedLength(buffer);
    if (!length)
        return malformed();
    if (buffer.size() < *length)
        return {};

    const std::optional<int> command = digitsAt(buffer, 4, 2);
    const std::optional<int> table = digitsAt(buffer, 6, 2);
    const std::optional<int> seat = digitsAt(buffer, 8, 1);
    if (!command || !table || !seat)
        return malformed();

    Cut cut{Cut::Kind::Complete, *length, {}};
    cut.frame.command = *command;
    cut.frame.table = *table;
    cut.frame.seat = *seat;
    cut.frame.payload = buffer.sliced(HeaderSize, *length - HeaderSize).toByteArray();
    return cut;
}

} // namespace FrameCutter
