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
qint64 toInt64(const QString &text);

} // namespace WholeNumber
