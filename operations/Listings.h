#pragma once
// The read-only listings of a room's tables as typed rows, for the
// operator's views and for kpdb: the accounts (never their passwords), the
// totals, the cards (never their passwords), the operator log and the rooms.
// Every value of an account, a card or the log is text as the database gives
// it; an empty column is empty text. The statements are the stores'.

#include "common/ServerSettings.h"

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

class OperatorDesk;

namespace Listings {

// A row of a long listing (every account, every log entry): it keeps the
// row the store read and gives its columns as text when asked, so that a
// listing of a hundred thousand accounts is not copied field by field.
class ListedRow
{
public:
    explicit ListedRow(QSqlRecord row) : row_(std::move(row)) {}
    // Every column, in the order the views show them.
    QStringList fields() const;

protected:
    QString text(int position) const;

private:
    QSqlRecord row_;
};

// An account with its profile, as the players' tab shows it: name, counts,
// bonus, then the profile.
class Player : public ListedRow
{
public:
    using ListedRow::ListedRow;
    QString name() const { return text(0); }
    QString counts() const { return text(1); }
    QString bonus() const { return text(2); }
    QString sex() const { return text(3); }
    QString age() const { return text(4); }
    QString email() const { return text(5); }
    QString oicq() const { return text(6); }
    QString tel() const { return text(7); }
    QString handset() const { return text(8); }
};

// One entry of the operator log (SYSLOG): when, who (SA), what.
class LogEntry : public ListedRow
{
public:
    using ListedRow::ListedRow;
    QString dateTime() const { return text(0); }
    QString administrator() const { return text(1); }
    QString entry() const { return text(2); }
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
