#pragma once
// The room parameters of this port's SYSINI row, loaded once at start-up.
// The switches change at run time when the operator saves them.

#include <QString>
#include <optional>

struct ServerSettings
{
    static constexpr int MaxTables = 5;
    // The largest COUNTS whose notional balance, COUNTS * 500, is a balance
    // of 32 bits as every other balance a client is shown.
    static constexpr int MaxCounts = 2147483647 / 500;

    // A parameter column that may be NULL: a whole number in 32 bits, or
    // none. The row is checked when it is read, so every user takes the
    // number as it is.
    using Parameter = std::optional<qint32>;

    qint32 TABLES = 0;
    Parameter BONUS;
    Parameter COUNTS;
    Parameter NOPOINT;
    QString PLAYROOM;
    qint32 SYS1 = 0;
    qint32 SYS2 = 0;
    qint32 SYS3 = 0;
    qint32 SYS4 = 0;

    // A switch is on only when it is exactly 1.
    static bool isOn(qint32 value) { return value == 1; }
    // A parameter as the console shows it: its decimal, or empty for none.
    static QString text(const Parameter &parameter);

    // Tables 1 to this number are in use: TABLES cut to the registry's five.
    int tablesInUse() const;
    // Table t does not count points when t <= NOPOINT (none counts as 0).
    bool isNoPointTable(int table) const;
    // COUNTS * 500, the notional balance at a no-point table, in decimal.
    QByteArray notionalPoints() const;

    // Whole numbers from minimum to maximum, both included.
    struct Range
    {
        int minimum;
        int maximum;
        bool contains(qint64 value) const { return value >= minimum && value <= maximum; }
    };

    // A field of the row that the frames or the settlement cannot carry.
    struct Fault
    {
        // The SYSINI column.
        QString column;
        Parameter value;
        Range range;
        // Why the range is what it is.
        QString reason;
        // "NOPOINT is 20, and <reason>: it must be a whole number from 0 to 4".
        QString text() const;
    };
    // What a room may hold, so that no client is harmed by its row: TABLES
    // from 0 to the registry's five, and NOPOINT from 0 to the tables in use
    // (or none, which counts as 0), as the table list gives both in two
    // digits and a client takes the no-point tables to be among the tables.
    std::optional<Fault> tablesFault() const;
    // NOPOINT as above; COUNTS from 0 to MaxCounts, the level the greeting
    // gives in decimal; BONUS from 0 to 100, so that the house's fee is
    // never more than the gain nor a payment to the winner. COUNTS and
    // BONUS must be there: the greeting and the settlement need them.
    std::optional<Fault> parameterFault() const;
    // The first fault of the row, TABLES, NOPOINT, COUNTS, BONUS in this order.
    std::optional<Fault> fault() const;
};
