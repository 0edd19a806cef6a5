#pragma once
// The operator's traffic line for one received chunk: the peer's host name,
// ":", and the connection's whole receive buffer with every password field
// shown as one "*". Pure: bytes in, GBK bytes out.

#include <QByteArray>
#include <QByteArrayView>

namespace TrafficLine {

// A longer line is cut (at a whole GBK character) and ends in a marker that
// gives its full length, so a trickled 9999-byte frame cannot flood the list.
constexpr qsizetype MaxLineBytes = 4096;

// The buffer walked frame by frame by the length digits. Frames of 16, 17,
// 18 and 88, complete or still arriving, show their password fields as "*";
// everything behind a point where no length can be read is left out.
QByteArray maskPasswords(QByteArrayView buffer);

// The line as the operator sees it: always one line, a CR or LF of the
// client's bytes shown as "\r" or "\n".
QByteArray render(const QByteArray &hostName, QByteArrayView buffer);

} // namespace TrafficLine
