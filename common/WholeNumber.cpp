/*
 * Turns text into 64-bit or 32-bit integers, or checks that it is short and all digits; each
 * rejection goes through refuse, which throws a ConversionError quoting the text.
 */
#include "common/WholeNumber.h"

#include <limits>

ConversionError::ConversionError(const QString &text)
    : std::runtime_error(text.toLocal8Bit().toStdString())
{
}

namespace {
[[noreturn]] void refuse(const QString &text)
{
    throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}
} // namespace

namespace WholeNumber {

qint64 toInt64(const QString &text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok)
        refuse(text);
    return number;
}

qint32 toInt32(const QString &text)
{
    const qint64 number = toInt64(text);
    // 2147483648 parses as a 64-bit number but is refused here, because the cast below would
    // change its value.
    if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        refuse(text);
    return static_cast<qint32>(number);
}

void requireDigits(const QString &text, int maxLength)
{
    if (text.size() > maxLength)
        refuse(text);
    // Signs and spaces fail too, so "-5" is refused although toInt64 accepts it.
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            refuse(text);
    }
}

} // namespace WholeNumber
