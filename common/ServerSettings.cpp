/*
 * Derives the usable tables and the no-point rules from the loaded fields without changing them.
 */
#include "common/ServerSettings.h"

#include <algorithm>

int ServerSettings::tablesInUse() const
{
    return std::clamp<int>(TABLES, 0, MaxTables);
}

bool ServerSettings::isNoPointTable(int table) const
{
    // Text that is not a number converts to 0, so tables from 1 up then count points.
    return table <= NOPOINT.toLongLong();
}

QByteArray ServerSettings::notionalPoints() const
{
    return QByteArray::number(COUNTS.toLongLong() * 500);
}
