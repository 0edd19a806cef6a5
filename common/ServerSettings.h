#pragma once
// The room parameters of this port's SYSINI row, loaded once at start-up.
// The switches change at run time when the operator saves them.

#include <QString>
#include <optional>

struct ServerSettings
{
    static constexpr int MaxTables = 5;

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
};
