#include "console/GbkLengthGuard.h"

#include "common/Gbk.h"

#include <QLineEdit>

namespace {
// Removes the character that ends at position end (a surrogate pair whole);
// returns the position it started at.
int removeCharacterBefore(QString &text, int end)
{
    const int width = end >= 2 && text.at(end - 1).isLowSurrogate() && text.at(end - 2).isHighSurrogate() ? 2 : 1;
    text.remove(end - width, width);
    return end - width;
}
} // namespace

GbkLengthGuard::GbkLengthGuard(int maxBytes, QObject *parent)
    : QValidator(parent)
    , maxBytes_(maxBytes)
{
}

void GbkLengthGuard::attach(QLineEdit *edit, int maxBytes)
{
    edit->setValidator(new GbkLengthGuard(maxBytes, edit));
}

QValidator::State GbkLengthGuard::validate(QString &input, int &pos) const
{
    // The cursor stands right after what the edit inserted: cut from there
    // backwards, and from the end when the text was set as a whole.
    while (Gbk::byteLength(input) > maxBytes_) {
        if (pos > 0)
            pos = removeCharacterBefore(input, pos);
        else
            removeCharacterBefore(input, input.size());
    }
    return Acceptable;
}
