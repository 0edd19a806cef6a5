// libFuzzer target over the byte-level protocol code: the frame cutter walked
// the way the receive loop walks it, the traffic line's masking and cut, and
// server frame building. The cutter and the masking are each compared with
// a reading of the same bytes written here from the wire's layout, so that a
// cutter that refuses good frames or misreads a digit, and a line that shows
// a password, fail as surely as a crash. Any crash, sanitizer report or
// broken invariant below is a fault.

#include "common/Gbk.h"
#include "protocol/Frame.h"
#include "protocol/FrameCutter.h"
#include "protocol/TrafficLine.h"

#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

[[noreturn]] void fault(const char *what, QByteArrayView detail)
{
    std::fprintf(stderr, "fuzz_protocol: %s: %s\n", what, detail.toByteArray().toPercentEncoding(" ;*").constData());
    std::abort();
}

void require(bool condition, const char *what, QByteArrayView detail)
{
    if (!condition)
        fault(what, detail);
}

// The decimal number the bytes spell; nullopt for anything but ASCII digits
// (also for no bytes at all).
std::optional<int> number(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const char c : bytes) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The front of a client stream as the layout reads it: four length digits
// of at least a header, two command digits, two table digits, one seat digit.
struct Header
{
    std::optional<int> length, command, table, seat;

    explicit Header(QByteArrayView bytes)
    {
        const auto field = [&bytes](qsizetype from, qsizetype count) {
            return bytes.size() >= from + count ? number(bytes.sliced(from, count)) : std::nullopt;
        };
        length = field(0, 4);
        if (length && *length < 9)
            length.reset();
        command = field(4, 2);
        table = field(6, 2);
        seat = field(8, 1);
    }
    bool digitsAfterLength() const { return command && table && seat; }
};

void checkComplete(const FrameCutter::Cut &cut, QByteArrayView rest, const Header &header)
{
    require(cut.size == *header.length, "the cut frame's size is not its length digits", rest);
    require(cut.frame.command == *header.command, "the cut frame's command is not its digits", rest);
    require(cut.frame.table == *header.table, "the cut frame's table is not its digits", rest);
    require(cut.frame.seat == *header.seat, "the cut frame's seat is not its digit", rest);
    require(cut.frame.payload == rest.sliced(9, *header.length - 9), "the cut frame's payload is not its bytes", rest);
}

// Cuts the stream as the receive loop does, checking each cut against the
// header read here.
void walkFrames(QByteArrayView rest)
{
    for (;;) {
        const FrameCutter::Cut cut = FrameCutter::next(rest);
        const Header header(rest);
        using Kind = FrameCutter::Cut::Kind;
        // Four bytes decide the length; the whole frame decides the rest.
        const Kind expected = rest.size() < 4                        ? Kind::Incomplete
                              : !header.length                       ? Kind::Malformed
                              : rest.size() < *header.length         ? Kind::Incomplete
                              : !header.digitsAfterLength()          ? Kind::Malformed
                                                                     : Kind::Complete;
        require(cut.kind == expected, "the cutter's verdict is not the header's", rest);
        if (expected != Kind::Complete)
            return;
        checkComplete(cut, rest, header);
        rest = rest.sliced(cut.size);
    }
}

// A frame's payload with the listed ";"-separated fields shown as "*".
QByteArray hideFields(QByteArrayView payload, std::initializer_list<int> hidden)
{
    QList<QByteArray> fields = payload.toByteArray().split(';');
    for (const int field : hidden)
        if (field < fields.size())
            fields[field] = "*";
    return fields.join(';');
}

// A login's password runs from the first ";" to the frame's final byte,
// which stays; while the frame is still arriving all of it is hidden.
QByteArray hideLoginPassword(QByteArrayView payload, bool complete)
{
    const qsizetype separator = payload.indexOf(';');
    if (separator < 0)
        return payload.toByteArray();
    const QByteArrayView after = payload.sliced(separator + 1);
    return payload.first(separator + 1).toByteArray() + '*'
           + (complete && !after.isEmpty() ? after.last(1).toByteArray() : QByteArray());
}

QByteArray maskedFrame(QByteArrayView frame, bool complete)
{
    const std::optional<int> command = frame.size() > 9 ? number(frame.sliced(4, 2)) : std::nullopt;
    const QByteArrayView header = frame.first(std::min<qsizetype>(9, frame.size()));
    const QByteArrayView payload = frame.sliced(header.size());
    switch (command.value_or(0)) {
    case 16:
        return header.toByteArray() + hideLoginPassword(payload, complete);
    case 17:
        return header.toByteArray() + hideFields(payload, {1});
    case 18:
        return header.toByteArray() + hideFields(payload, {1, 2});
    case 88:
        return header.toByteArray() + hideFields(payload, {2});
    default:
        return frame.toByteArray();
    }
}

// The buffer as the operator may see it: frame by frame by the length
// digits, up to three digits of a length still arriving, nothing behind a
// point where no length can be read.
QByteArray masked(QByteArrayView rest)
{
    QByteArray shown;
    while (!rest.isEmpty()) {
        if (rest.size() < 4) {
            if (number(rest))
                shown += rest;
            break;
        }
        const std::optional<int> length = Header(rest).length;
        if (!length)
            break;
        const QByteArrayView frame = rest.first(std::min<qsizetype>(*length, rest.size()));
        shown += maskedFrame(frame, frame.size() == *length);
        rest = rest.sliced(frame.size());
    }
    return shown;
}

void renderLine(const QByteArray &bytes)
{
    const QByteArray line = TrafficLine::render("fuzz.example", bytes);
    QByteArray shown = masked(bytes);
    shown.replace('\r', "\\r").replace('\n', "\\n");
    const QByteArray full = "fuzz.example:" + shown;
    if (full.size() <= TrafficLine::MaxLineBytes) {
        require(line == full, "the traffic line is not the masked buffer", bytes);
        return;
    }
    // Cut at a whole character, a double-byte one included, then the
    // marker with the full length.
    const QByteArray marker = Gbk::literal(u"…（全长 ") + QByteArray::number(full.size()) + Gbk::literal(u" 字节）");
    const qsizetype kept = line.size() - marker.size();
    require(line.endsWith(marker) && kept >= TrafficLine::MaxLineBytes - 1 && kept <= TrafficLine::MaxLineBytes
                && line.first(kept) == full.first(kept),
            "a long traffic line is not the masked buffer cut and marked", bytes);
}

void buildServerFrame(const QByteArray &payload)
{
    const QByteArray frame = ServerFrame::build(14, payload);
    require(frame.size() <= FrameCutter::MaxFrame, "a server frame above 9999 bytes", payload);
    require(frame.left(4).toInt() == frame.size(), "a server frame's length digits are not its size", payload);
    require(frame.mid(4, 2) == "14", "a server frame's command is not its digits", payload);
    require(payload.startsWith(frame.mid(ServerFrame::HeaderSize)), "a server frame's payload is not the text", payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    walkFrames(bytes);
    renderLine(bytes);
    buildServerFrame(bytes);
    return 0;
}
