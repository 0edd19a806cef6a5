/*
 * Splits a command's payload into its text fields. layoutOf() gives the number of fields and how
 * the last one ends; take() cuts the earlier ones at each ";" and leaves what remains to
 * takeLast(). The fields are copies, so they outlive the payload's buffer.
 */
#include "protocol/PayloadFields.h"

namespace PayloadFields {

namespace {

enum class LastField { BeforeFinalCharacter, AtSeparator, WholePayload };

struct Layout
{
    int count = 0;
    LastField last = LastField::AtSeparator;
};

Layout layoutOf(int command)
{
    switch (command) {
    case 16:
        return {2, LastField::BeforeFinalCharacter};
    case 17:
        return {8, LastField::BeforeFinalCharacter};
    case 18:
        return {9, LastField::BeforeFinalCharacter};
    case 19:
        return {1, LastField::WholePayload};
    case 88:
        return {3, LastField::AtSeparator};
    default:
        return {};
    }
}

// The field at the front of rest; rest moves on behind its ";", or becomes
// empty when there is none.
QByteArray takeToSeparator(QByteArrayView &rest)
{
    const qsizetype separator = rest.indexOf(';');
    if (separator < 0) {
        const QByteArray field = rest.toByteArray();
        rest = {};
        return field;
    }
    const QByteArray field = rest.first(separator).toByteArray();
    rest = rest.sliced(separator + 1);
    return field;
}

QByteArray takeLast(QByteArrayView &rest, LastField last)
{
    switch (last) {
    case LastField::BeforeFinalCharacter:
        // Drops the final byte whatever it is and keeps any ";" before it: for command 16,
        // "12;345;" gives "12" and "345".
        return rest.isEmpty() ? QByteArray() : rest.chopped(1).toByteArray();
    case LastField::WholePayload:
        return rest.toByteArray();
    case LastField::AtSeparator:
        break;
    }
    return takeToSeparator(rest);
}

} // namespace

int fieldCount(int command)
{
    return layoutOf(command).count;
}

QList<QByteArray> take(int command, QByteArrayView payload)
{
    const Layout layout = layoutOf(command);
    QList<QByteArray> fields;
    QByteArrayView rest = payload;
    // A payload that runs out early still gives the full count, with the missing fields empty:
    // command 88 with "a;b" gives "a", "b" and "".
    for (int i = 0; i + 1 < layout.count; ++i)
        fields << takeToSeparator(rest);
    if (layout.count > 0)
        fields << takeLast(rest, layout.last);
    return fields;
}

} // namespace PayloadFields
