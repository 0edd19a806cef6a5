#include "protocol/TrafficLine.h"

#include "common/Gbk.h"
#include "protocol/FrameCutter.h"

#include <algorithm>
#include <initializer_list>

namespace TrafficLine {

namespace {

bool allDigits(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Fields counted from 0, each ending at the next ";" or at the end of what
// has arrived; the listed ones show as "*".
QByteArray maskFields(QByteArrayView payload, std::initializer_list<int> hidden)
{
    QByteArray out;
    int field = 0;
    qsizetype start = 0;
    while (start <= payload.size()) {
        const qsizetype found = payload.indexOf(';', start);
        const qsizetype end = found < 0 ? payload.size() : found;
        const bool hide = std::find(hidden.begin(), hidden.end(), field) != hidden.end();
        out += hide ? QByteArrayView("*") : payload.sliced(start, end - start);
        if (found < 0)
            break;
        out += ';';
        start = found + 1;
        ++field;
    }
    return out;
}

// A login's password is everything after the first ";" but the frame's final
// byte, so it may itself hold ";". While the frame is still arriving its
// final byte is unknown and everything after the ";" is hidden.
QByteArray maskLogin(QByteArrayView payload, bool complete)
{
    const qsizetype separator = payload.indexOf(';');
    if (separator < 0)
        return payload.toByteArray();
    QByteArray out = payload.first(separator + 1).toByteArray() + '*';
    if (complete && payload.size() > separator + 1)
        out += payload.back();
    return out;
}

QByteArray maskFrame(QByteArrayView frame, bool complete)
{
    if (frame.size() <= FrameCutter::HeaderSize || !allDigits(frame.sliced(4, 2)))
        return frame.toByteArray();
    const QByteArrayView header = frame.first(FrameCutter::HeaderSize);
    const QByteArrayView payload = frame.sliced(FrameCutter::HeaderSize);
    switch (frame.sliced(4, 2).toInt()) {
    case 16:
        return header.toByteArray() + maskLogin(payload, complete);
    case 17:
        return header.toByteArray() + maskFields(payload, {1});
    case 18:
        return header.toByteArray() + maskFields(payload, {1, 2});
    case 88:
        return header.toByteArray() + maskFields(payload, {2});
    default:
        return frame.toByteArray();
    }
}

QByteArray lengthMarker(qsizetype fullLength)
{
    return Gbk::literal(u"…（全长 ") + QByteArray::number(fullLength) + Gbk::literal(u" 字节）");
}

} // namespace

QByteArray maskPasswords(QByteArrayView buffer)
{
    QByteArray out;
    qsizetype position = 0;
    while (position < buffer.size()) {
        const QByteArrayView rest = buffer.sliced(position);
        const std::optional<int> length = FrameCutter::announcedLength(rest);
        if (!length) {
            // Up to three digits are a length still arriving; anything else
            // cannot be walked, so nothing behind it is shown.
            if (rest.size() < 4 && allDigits(rest))
                out += rest;
            break;
        }
        const QByteArrayView frame = rest.first(std::min<qsizetype>(*length, rest.size()));
        out += maskFrame(frame, frame.size() == *length);
        position += frame.size();
    }
    return out;
}

QByteArray render(const QByteArray &hostName, QByteArrayView buffer)
{
    // A line break from a client would start a line of its own that reads
    // like another connection's traffic: it is shown as an escape. No GBK
    // trail byte is CR or LF, so this never splits a character.
    QByteArray shown = maskPasswords(buffer);
    shown.replace('\r', "\\r").replace('\n', "\\n");
    // Built to its size: the traffic list keeps lines as they come.
    QByteArray line;
    line.reserve(hostName.size() + 1 + shown.size());
    line.append(hostName).append(':').append(shown);
    if (line.size() <= MaxLineBytes)
        return line;
    return Gbk::cutAtCharacter(line, MaxLineBytes) + lengthMarker(line.size());
}

} // namespace TrafficLine
