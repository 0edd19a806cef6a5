#pragma once
// An operator's text taken as a whole number. Text that is not one (it
// can reach a digits-only field by pasting) is a conversion error, which ends
// the handler like any failure it does not catch.

#include <QString>
#include <stdexcept>

class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QString &text);
};

namespace WholeNumber {

qint32 toInt32(const QString &text);
// What a digits-only field of at most maxLength characters may hold; other
// text is a conversion error, as if it had been pasted into the field.
void requireDigits(const QString &text, int maxLength);
qint64 toInt64(const QString &text);

} // namespace WholeNumber
