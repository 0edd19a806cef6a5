/*
 * Turns text into a 32-bit or 64-bit integer, and throws a ConversionError quoting the text when
 * Qt cannot read it as a number in range.
 */
#include "console/WholeNumber.h"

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

qint32 toInt32(const QString &text)
{
    bool ok = false;
    // Base 10: "", "12a" and "2147483648" are refused here, while toInt64 takes the last.
    const int number = text.toInt(&ok);
    if (!ok)
        refuse(text);
    return number;
}

qint64 toInt64(const QString &text)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok)
        refuse(text);
    return number;
}

} // namespace WholeNumber
