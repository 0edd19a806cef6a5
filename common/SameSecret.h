#pragma once

#include <QByteArray>

// Equal secrets, compared in a time that does not tell how much of a guess
// was right.
bool sameSecret(const QByteArray &a, const QByteArray &b);
