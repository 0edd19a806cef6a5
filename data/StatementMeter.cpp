#include "data/StatementMeter.h"

#include <QSqlError>

StatementMeter::Failure StatementMeter::failureOf(const QSqlError &error, bool lost)
{
    if (lost)
        return Failure::ConnectionLost;
    const QString code = error.nativeErrorCode();
    // PostgreSQL: 57014 a statement cancelled by statement_timeout; 55P03 a
    // lock not granted within lock_timeout, 40P01 a deadlock. SQLite: 5 the
    // database busy past the wait, 6 a table locked.
    if (code == QLatin1String("57014"))
        return Failure::Timeout;
    if (code == QLatin1String("55P03") || code == QLatin1String("40P01") || code == QLatin1String("5")
        || code == QLatin1String("6"))
        return Failure::Lock;
    return Failure::Other;
}
