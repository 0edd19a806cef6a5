#include "data/LogStore.h"

#include "data/QueryObject.h"
#include "data/Schema.h"

QList<QSqlRecord> LogStore::all()
{
    return query_.snapshot(QStringLiteral("SELECT DATETIME, SA, LOG FROM SYSLOG"));
}

int LogStore::add(const QString &administrator, const QString &log)
{
    return query_.execute(QStringLiteral("INSERT INTO SYSLOG (DATETIME, SA, LOG) VALUES (%1, ?, ?)")
                              .arg(Schema::localTime(query_.database())),
                          {administrator, log});
}
