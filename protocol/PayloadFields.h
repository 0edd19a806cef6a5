#pragma once
// Taking the fields of an account or card message (16, 17, 18, 19, 88).
// Pure: bytes in, bytes out.
//
// Fields are taken from the front: a field runs to the next ";", and what is
// left goes on behind it. A field whose ";" is missing takes all that is
// left, and every field after it is empty. Clients end the last field of 16,
// 17 and 18 with one more character (a ";"), so that field, when it is
// reached with text left, is all that is left except its final character.
// 19 is the whole payload; 88 is three fields that each end at their own ";",
// anything after the third is ignored. Nothing is trimmed.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace PayloadFields {

// How many fields the command's payload holds; 0 for other commands.
int fieldCount(int command);

// The command's fields, always fieldCount(command) of them.
QList<QByteArray> take(int command, QByteArrayView payload);

} // namespace PayloadFields
