// libFuzzer target over the byte-level protocol code: the frame cutter walked
// the way the receive loop walks it, the traffic line's masking and cut, and
// server frame building. Any crash, sanitizer report or broken invariant
// below is a fault.

#include "protocol/Frame.h"
#include "protocol/FrameCutter.h"
#include "protocol/TrafficLine.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void walkFrames(QByteArrayView rest)
{
    for (;;) {
        const FrameCutter::Cut cut = FrameCutter::next(rest);
        if (cut.kind == FrameCutter::Cut::Kind::Incomplete) {
            // Waiting is only for a header still short of its four bytes or
            // a frame still short of the length they give.
            const std::optional<int> length = FrameCutter::announcedLength(rest);
            require(rest.size() < FrameCutter::LengthSize || (length && rest.size() < *length));
            return;
        }
        if (cut.kind == FrameCutter::Cut::Kind::Malformed)
            return;
        require(cut.size >= FrameCutter::HeaderSize && cut.size <= FrameCutter::MaxFrame && cut.size <= rest.size());
        require(cut.frame.payload.size() == cut.size - FrameCutter::HeaderSize);
        require(cut.frame.command < 100 && cut.frame.table < 100 && cut.frame.seat < 10);
        rest = rest.sliced(cut.size);
    }
}

void renderLine(const QByteArray &bytes)
{
    // The marker after a cut line is short; 64 bytes is ample.
    const QByteArray line = TrafficLine::render("fuzz.example", bytes);
    require(line.size() <= TrafficLine::MaxLineBytes + 64);
    require(line.startsWith("fuzz.example:"));
}

void buildServerFrame(const QByteArray &payload)
{
    const QByteArray frame = ServerFrame::build(14, payload);
    require(frame.size() <= FrameCutter::MaxFrame);
    require(frame.left(4).toInt() == frame.size());
    require(payload.startsWith(frame.mid(ServerFrame::HeaderSize)));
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
