/*
 * Length and characters are checked before the value, then the 32-bit range; require() turns
 * parse()'s empty result into an exception.
 */
#include "common/DecimalInteger.h"

#include <limits>
#include <stdexcept>

namespace DecimalInteger {

std::optional<qint32> parse(QByteArrayView text)
{
    const bool negative = text.startsWith('-');
    const QByteArrayView digits = negative ? text.sliced(1) : text;
    // A lone "-" stops here, and ten digits reach at most 9999999999, which qint64 holds.
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Negating before the range check lets -2147483648 through while 2147483648 is refused.
    if (negative)
        value = -value;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

qint32 require(QByteArrayView text, const QString &what)
{
    const std::optional<qint32> value = parse(text);
    if (!value)
        throw std::invalid_argument((what + QStringLiteral(" is not a decimal integer")).toStdString());
    return *value;
}

} // namespace DecimalInteger
