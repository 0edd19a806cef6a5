/*
 * Reads the operator log in one snapshot, without sorting it.
 */
#include "data/LogStore.h"

#include "data/QueryObject.h"

QList<QSqlRecord> LogStore::all()
{
    return query_.snapshot(QStringLiteral("SELECT DATETIME, SA, LOG FROM SYSLOG"));
}
