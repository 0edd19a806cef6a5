#pragma once
// The read-only listings of a room's tables as typed rows, for the
// operator's views and for kpdb: the accounts (never their passwords), the
// totals, the cards (never their passwords), the operator log and the rooms.
// Every value of an account, a card or the log is text as the database gives
// it; an empty column is empty text. The statements are the stores'.

#include "common/ServerSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

class OperatorDesk;

namespace Listings {

// An account with its profile, as the players' tab shows it.
struct Player
{
    QString name, counts, bonus, sex, age, email, oicq, tel, handset;
    // The fields in the order the views show them: name, counts, bonus, then
    // the profile.
    QStringList fields() const;
};

// One entry of the operator log (SYSLOG): when, who (SA), what.
struct LogEntry
{
    QString dateTime, administrator, text;
    QStringList fields() const;
};

// In the order the database returns them, like the views' grids.
QList<Player> players(OperatorDesk &desk);
QList<LogEntry> log(OperatorDesk &desk);

// The number of accounts and the sums of Counts and Bonus; an empty table's
// sums read as empty text.
struct PlayerTotals
{
    QString accounts;
    QString counts;
    QString bonus;
};
PlayerTotals playerTotals(OperatorDesk &desk);

// The listings below come in a fixed order, so that one can be compared with
// the last.

struct Account
{
    QString name;
    QString counts;
    QString bonus;
};
// By name.
QList<Account> accounts(OperatorDesk &desk);

struct Card
{
    QString cardId;
    QString number;
    QString marker;
    QString timeIn;
};
// By card number; only the new ones (MARKER 0) when unusedOnly.
QList<Card> cards(OperatorDesk &desk, bool unusedOnly);

// A room: its port and its SYSINI row.
struct Room
{
    qint64 port = 0;
    ServerSettings settings;
};
// By port.
QList<Room> rooms(OperatorDesk &desk);

// The player totals with an empty table's sums as 0, and the cards.
struct Totals
{
    QString accounts, counts, bonus, cards, newCards;
};
Totals totals(OperatorDesk &desk);

} // namespace Listings
