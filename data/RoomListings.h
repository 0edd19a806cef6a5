#pragma once
// What the operator reads of a room's tables without the console's grids:
// the accounts (never their passwords), the cards (never their passwords),
// the operator log, the rooms and the totals. Rows come in a fixed order so
// that a listing can be compared with the last one. The statements are the
// stores'.

#include <QList>
#include <QString>

class QueryObject;

namespace RoomListings {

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

struct LogEntry
{
    QString dateTime;
    QString administrator;
    QString text;
};
// As the database returns them, like the log tab.
QList<LogEntry> log(QueryObject &query);

struct Room
{
    QString port, tables, nopoint, counts, bonus, name, sys1, sys2, sys3, sys4;
};
// By port.
QList<Room> rooms(QueryObject &query);

struct Totals
{
    QString accounts, counts, bonus, cards, newCards;
};
Totals totals(QueryObject &query);

} // namespace RoomListings
