/*
 * Derives table and point values from the room's parameters and checks those parameters against
 * their ranges. The checks go through outside(), which yields a Fault or nothing, and each chain
 * stops at the first Fault.
 */
#include "common/ServerSettings.h"

#include <algorithm>

QString ServerSettings::text(const Parameter &parameter)
{
    return parameter ? QString::number(*parameter) : QString();
}

int ServerSettings::tablesInUse() const
{
    return std::clamp<int>(TABLES, 0, MaxTables);
}

bool ServerSettings::isNoPointTable(int table) const
{
    // With NOPOINT 2, tables 1 and 2 count no points; table numbers start at 1, so an empty
    // NOPOINT matches none.
    return table <= NOPOINT.value_or(0);
}

QByteArray ServerSettings::notionalPoints() const
{
    // Widened to 64 bits before multiplying, so an unchecked COUNTS cannot overflow: 10 gives
    // "5000", none gives "0".
    return QByteArray::number(qint64(COUNTS.value_or(0)) * 500);
}

namespace {
// The fault of a field whose value lies outside its range; none is a fault
// only when the field must be there.
std::optional<ServerSettings::Fault> outside(const char *column, const ServerSettings::Parameter &value,
                                             ServerSettings::Range range, bool required, const char *reason)
{
    // A value present is judged by the range alone, a missing one by `required` alone: an empty
    // NOPOINT passes, an empty COUNTS is a fault.
    if (value ? range.contains(*value) : !required)
        return std::nullopt;
    return ServerSettings::Fault{QLatin1String(column), value, range, QLatin1String(reason)};
}

std::optional<ServerSettings::Fault> noPointFault(const ServerSettings &settings)
{
    // The upper bound is the clamped table count, so it is never negative or above five even when
    // TABLES itself is out of range.
    return outside("NOPOINT", settings.NOPOINT, {0, settings.tablesInUse()}, false,
                   "the no-point tables are among the TABLES");
}
} // namespace

QString ServerSettings::Fault::text() const
{
    return QStringLiteral("%1 is %2, and %3: it must be a whole number from %4 to %5")
        .arg(column, value ? QString::number(*value) : QStringLiteral("empty"), reason)
        .arg(range.minimum)
        .arg(range.maximum);
}

std::optional<ServerSettings::Fault> ServerSettings::tablesFault() const
{
    if (auto fault = outside("TABLES", TABLES, {0, MaxTables}, true, "the room has five tables"))
        return fault;
    return noPointFault(*this);
}

std::optional<ServerSettings::Fault> ServerSettings::parameterFault() const
{
    // Repeated here so that this check also holds when it is called without tablesFault().
    if (auto fault = noPointFault(*this))
        return fault;
    if (auto fault = outside("COUNTS", COUNTS, {0, MaxCounts}, true,
                             "the greeting gives it as the point level and COUNTS * 500 is a 32-bit balance"))
        return fault;
    return outside("BONUS", BONUS, {0, 100}, true, "the house takes this percentage of a winner's gain");
}

std::optional<ServerSettings::Fault> ServerSettings::fault() const
{
    if (auto fault = tablesFault())
        return fault;
    return parameterFault();
}
