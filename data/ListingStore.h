#pragma once
// The read-only listings of the operator's views: every player account
// without its password, the totals above it, and the operator log. Rows come
// in the order the database returns them. The statements are the stores' of
// USERDATA and SYSLOG.

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

class QueryObject;

namespace ListingStore {

// The columns shown of USERDATA, in their order; never Pswd.
QStringList playerColumns();
QStringList logColumns();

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

} // namespace ListingStore
