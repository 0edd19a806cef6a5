/*
 * Reads the room's tables through a borrowed QueryObject and hands the rows back as plain structs
 * of strings, with no numbers parsed on the way. The row listings walk a snapshot of one SELECT
 * and look the fields up by column name. totals() instead runs two aggregate statements in turn,
 * picks the results by position and closes the query itself.
 */
#include "data/RoomListings.h"

#include "data/QueryObject.h"

#include <QSqlRecord>

namespace RoomListings {

namespace {
// NULL and an empty text come out alike. The null test comes before toString() because a null
// QVariant of a number type can convert to "0".
QString text(const QSqlRecord &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    return value.isNull() ? QStringLiteral("") : value.toString();
}
} // namespace

QList<Account> accounts(QueryObject &query)
{
    QList<Account> list;
    for (const QSqlRecord &row : query.snapshot(QStringLiteral("SELECT Name, Counts, Bonus FROM USERDATA ORDER BY Name")))
        list.append({text(row, "Name"), text(row, "Counts"), text(row, "Bonus")});
    return list;
}

QList<Card> cards(QueryObject &query, bool unusedOnly)
{
    const QString sql = QStringLiteral("SELECT CARDID, NUMBER, MARKER, TIMEIN FROM APPEND%1 ORDER BY CARDID")
                            .arg(unusedOnly ? QStringLiteral(" WHERE MARKER = 0") : QString());
    QList<Card> list;
    for (const QSqlRecord &row : query.snapshot(sql))
        list.append({text(row, "CARDID"), text(row, "NUMBER"), text(row, "MARKER"), text(row, "TIMEIN")});
    return list;
}

QList<LogEntry> log(QueryObject &query)
{
    QList<LogEntry> list;
    for (const QSqlRecord &row : query.snapshot(QStringLiteral("SELECT DATETIME, SA, LOG FROM SYSLOG")))
        list.append({text(row, "DATETIME"), text(row, "SA"), text(row, "LOG")});
    return list;
}

QList<Room> rooms(QueryObject &query)
{
    QList<Room> list;
    // The values fill Room by position and are all strings, so a swapped pair would still compile:
    // PLAYROOM belongs sixth, in name.
    for (const QSqlRecord &row : query.snapshot(QStringLiteral("SELECT * FROM SYSINI ORDER BY PORT")))
        list.append({text(row, "PORT"), text(row, "TABLES"), text(row, "NOPOINT"), text(row, "COUNTS"),
                     text(row, "BONUS"), text(row, "PLAYROOM"), text(row, "SYS1"), text(row, "SYS2"),
                     text(row, "SYS3"), text(row, "SYS4")});
    return list;
}

Totals totals(QueryObject &query)
{
    Totals totals;
    // Sums of no rows are NULL.
    query.run(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(Counts), 0), COALESCE(SUM(Bonus), 0) FROM USERDATA"));
    totals.accounts = query.text(0);
    totals.counts = query.text(1);
    totals.bonus = query.text(2);
    // Markers 0, 1 and 0 give 3 cards and 2 new ones. This run reuses the query, so the first
    // three totals are copied out before it.
    query.run(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN MARKER = 0 THEN 1 ELSE 0 END), 0) FROM APPEND"));
    totals.cards = query.text(0);
    totals.newCards = query.text(1);
    query.close();
    return totals;
}

} // namespace RoomListings
