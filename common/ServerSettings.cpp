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
    return table <= NOPOINT.value_or(0);
}

QByteArray ServerSettings::notionalPoints() const
{
    return QByteArray::number(qint64(COUNTS.value_or(0)) * 500);
}
