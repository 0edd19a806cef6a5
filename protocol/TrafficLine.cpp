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

// Everything here appends to the line being built: a long frame that
// arrives a byte at a time is walked on every chunk, and copies would cost
// per chunk as much as the walk.

// Fields counted from 0, each ending at the next ";" or at the end of what
// has arrived; the listed ones show as "*".
void appendFields(QByteArray &out, QByteArrayView payload, std::initializer_list<int> hidden)
{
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
}

// A login's password is everything after the first ";" but the frame's final
// byte, so it may itself hold ";". While the frame is still arriving its
// final byte is unknown and everything after the ";" is hidden.
void appendLogin(QByteArray &out, QByteArrayView payload, bool complete)
{
    const qsizetype separator = payload.indexOf(';');
    if (separator < 0) {
        out += payload;
        return;
    }
    out += payload.first(separator + 1);
    out += '*';
    if (complete && payload.size() > separator + 1)
        out += payload.back();
}

void appendFrame(QByteArray &out, QByteArrayView frame, bool complete)
{
    const bool walkable = frame.size() > FrameCutter::HeaderSize && allDigits(frame.sliced(4, 2));
    const QByteArrayView header = frame.first(std::min<qsizetype>(FrameCutter::HeaderSize, frame.size()));
    const QByteArrayView payload = frame.sliced(header.size());
    switch (walkable ? frame.sliced(4, 2).toInt() : 0) {
    case 16:
        out += header;
        return appendLogin(out, payload, complete);
    case 17:
        out += header;
        return appendFields(out, payload, {1});
    case 18:
        out += header;
        return appendFields(out, payload, {1, 2});
    case 88:
        out += header;
        return appendFields(out, payload, {2});
    default:
        out += frame;
    }
}

QByteArray lengthMarker(qsizetype fullLength)
{
    // Encoded once: every chunk of a long frame ends in this marker.
    static const QByteArray before = Gbk::literal(u"…（全长 ");
    static const QByteArray after = Gbk::literal(u" 字节）");
    return before + QByteArray::number(fullLength) + after;
}

} // namespace

QByteArray maskPasswords(QByteArrayView buffer)
{
    QByteArray out;
    out.reserve(buffer.size());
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
        appendFrame(out, frame, frame.size() == *length);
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
    // Looked for first: replacing runs a pattern search even where there is
    // nothing to replace, on every chunk of a long frame.
    if (shown.contains('\r') || shown.contains('\n'))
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
