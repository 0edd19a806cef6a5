#pragma once
// The read-only listings of a room's tables, for the operator's views and for
// kpdb: the accounts (never their passwords), the totals, the cards (never
// their passwords) and the operator log. The statements are the
// stores'.

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

class QueryObject;

namespace ListingStore {

// The columns shown of USERDATA, in their order; never Pswd.
QStringList playerColumns();
QStringList logColumns();

// In the order the database returns them, like the views' grids.
QList<QSqlRecord> players(QueryObject &query);
QList<QSqlRecord> log(QueryObject &query);

// The number of accounts and the sums of Counts and Bonus, as text; an
// empty table's sums read as empty text.
struct PlayerTotals
{
    QString accounts;
    QString counts;
    QString bonus;
};
PlayerTotals playerTotals(QueryObject &query);

// The listings below come in a fixed order, so that one can be compared with
// the last.

struct Account
{
    QString name;
    QString counts;
    QString bonus;
};
// By name.
QList<Account> accounts(QueryObject &query);

struct Card
{
    QString cardId;
    QString number;
    QString marker;
    QString timeIn;
};
// By card number; only the new ones (MARKER 0) when unusedOnly.
QList<Card> cards(QueryObject &query, bool unusedOnly);

// The player totals with an empty table's sums as 0, and the cards.
struct Totals
{
    QString accounts, counts, bonus, cards, newCards;
};
Totals totals(QueryObject &query);

} // namespace ListingStore
