#pragma once
// A decimal integer as balances and card points are written: an optional
// "-", then 1 to 10 ASCII digits, within signed 32 bits. Nothing else, no
// blanks, no "+", no fraction. Clients report balances this way and a
// card's NUMBER is read this way.

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace DecimalInteger {

std::optional<qint32> parse(QByteArrayView text);
// The same, for a caller that stops on anything else: throws
// std::invalid_argument saying "<what> is not a decimal integer".
qint32 require(QByteArrayView text, const QString &what);

} // namespace DecimalInteger
