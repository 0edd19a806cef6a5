#pragma once
// The one place where GBK bytes (the wire, every length limit) meet Unicode
// text (the screen, the database).

#include <QByteArray>
#include <QString>
#include <optional>

namespace Gbk {

// Strict conversions: nullopt when the bytes are not valid GBK (a trailing
// half character included) or when the text holds a character GBK lacks.
std::optional<QString> decode(const QByteArray &bytes);
std::optional<QByteArray> encode(const QString &text);

// For the screen: invalid bytes show as U+FFFD, nothing is dropped.
QString toDisplay(const QByteArray &bytes);

// Bytes the text takes in GBK; a character GBK lacks counts as one byte ("?").
qsizetype byteLength(const QString &text);

// A byte that opens a double-byte character.
inline bool isLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x81 && static_cast<unsigned char>(c) <= 0xFE; }

// The longest prefix of at most maxBytes bytes that does not split a
// double-byte character.
QByteArray cutAtCharacter(const QByteArray &bytes, qsizetype maxBytes);

// Text literals of the system: the source is UTF-8, the wire GBK.
QByteArray literal(const char16_t *text);

// True when the platform's converter knows GBK; checked once at start-up.
bool isAvailable();

} // namespace Gbk
