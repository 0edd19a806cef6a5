#pragma once
// Cutting a connection's received bytes into client frames. Pure: it looks at
// bytes only, so that it can be table-tested and fuzzed without sockets.

#include "protocol/Frame.h"

#include <QByteArrayView>
#include <optional>

namespace FrameCutter {

// The length digits that open every frame.
constexpr int LengthSize = 4;
constexpr int HeaderSize = 9;
constexpr int MaxFrame = 9999;

// The length a frame announces in its first four bytes: nullopt when they
// are not four decimal digits or give less than a header.
std::optional<int> announcedLength(QByteArrayView bytes);

struct Cut
{
    enum class Kind {
        // Nothing to cut yet: fewer than four bytes, or fewer than the
        // length they give.
        Incomplete,
        // A whole frame of `size` bytes at the front.
        Complete,
        // The front cannot be a frame: four bytes that are not a length of
        // at least a header (known as soon as those four are in), or a
        // command, table or seat that is not digits. The connection cannot
        // recover.
        Malformed,
    };
    Kind kind = Kind::Incomplete;
    qsizetype size = 0;
    ClientFrame frame;
};

// Looks at the front of the buffer; the caller removes `size` bytes.
Cut next(QByteArrayView buffer);

} // namespace FrameCutter
