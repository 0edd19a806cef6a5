/*
 * Reads a room's tables through the stores and hands the rows out as text, changing nothing. The
 * two long listings, players and log, wrap the store's records and read columns by position;
 * accounts and cards copy columns by name into small structs. NULL becomes empty text either way,
 * and totals() then turns an empty sum into 0.
 */
#include "operations/Listings.h"

#include "data/AccountStore.h"
#include "data/CardStore.h"
#include "data/LogStore.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"
#include "operations/OperatorDesk.h"

#include <QSqlRecord>

namespace Listings {

namespace {
QString text(const QSqlRecord &row, const char *column)
{
    // A name the row does not have also gives a null value, so a misspelt column shows as empty
    // text instead of failing.
    const QVariant value = row.value(QLatin1String(column));
    return value.isNull() ? QStringLiteral("") : value.toString();
}

// A sum over no rows is empty; a listing shows 0.
QString orZero(const QString &sum)
{
    return sum.isEmpty() ? QStringLiteral("0") : sum;
}
} // namespace

QStringList ListedRow::fields() const
{
    QStringList texts;
    for (int position = 0; position < row_.count(); ++position)
        texts << text(position);
    return texts;
}

QString ListedRow::text(int position) const
{
    const QVariant value = row_.value(position);
    // The null check comes first because a null QVariant of an integer type would convert to "0".
    return value.isNull() ? QStringLiteral("") : value.toString();
}

// The store's rows as the listing's, in the store's order of columns.
template <typename Row>
QList<Row> listed(const QList<QSqlRecord> &rows)
{
    // The accessors count on fixed positions: Player::bonus() reads column 2, so a column inserted
    // before it in the store's statement would shift what it returns.
    QList<Row> list;
    list.reserve(rows.size());
    for (const QSqlRecord &row : rows)
        list.append(Row(row));
    return list;
}

// Name, Counts, Bonus, Sex, Age, Email, Oicq, Tel, Handset.
QList<Player> players(OperatorDesk &desk)
{
    return listed<Player>(AccountStore(desk.query()).all());
}

// DATETIME, SA, LOG.
QList<LogEntry> log(OperatorDesk &desk)
{
    return listed<LogEntry>(LogStore(desk.query()).all());
}

PlayerTotals playerTotals(OperatorDesk &desk)
{
    const AccountStore::Totals totals = AccountStore(desk.query()).totals();
    return {totals.accounts, totals.counts, totals.bonus};
}

QList<Account> accounts(OperatorDesk &desk)
{
    QList<Account> list;
    for (const QSqlRecord &row : AccountStore(desk.query()).balances())
        list.append({text(row, "Name"), text(row, "Counts"), text(row, "Bonus")});
    return list;
}

QList<Card> cards(OperatorDesk &desk, bool unusedOnly)
{
    QList<Card> list;
    for (const QSqlRecord &row : CardStore(desk.query()).list(unusedOnly))
        list.append({text(row, "CARDID"), text(row, "NUMBER"), text(row, "MARKER"), text(row, "TIMEIN")});
    return list;
}

QList<Room> rooms(OperatorDesk &desk)
{
    QList<Room> list;
    for (const RoomStore::Room &room : RoomStore(desk.query()).all())
        list.append({room.port, room.settings});
    return list;
}

Totals totals(OperatorDesk &desk)
{
    const PlayerTotals players = playerTotals(desk);
    const CardStore::Totals cards = CardStore(desk.query()).totals();
    // Only the two sums can be empty; the counts are passed on as read.
    return {players.accounts, orZero(players.counts), orZero(players.bonus), cards.cards, cards.unused};
}

} // namespace Listings
