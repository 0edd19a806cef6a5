#include "data/HostOrder.h"

#include <QStringList>

#include <algorithm>

QString HostOrder::ordered(const QString &hosts) const
{
    QString first;
    {
        const std::lock_guard lock(mutex_);
        first = lastGood_;
    }
    QStringList list = hosts.split(QLatin1Char(','));
    const auto at = std::find_if(list.begin(), list.end(), [&](const QString &host) { return host.trimmed() == first; });
    if (!first.isEmpty() && at != list.end())
        list.move(at - list.begin(), 0);
    return list.join(QLatin1Char(','));
}

void HostOrder::worked(const QString &host)
{
    const std::lock_guard lock(mutex_);
    lastGood_ = host;
}
