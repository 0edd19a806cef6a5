#include "data/AdminStore.h"

#include "data/QueryObject.h"

namespace AdminStore {

QStringList numbers()
{
    return {QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("003"), QStringLiteral("004"),
            QStringLiteral("005")};
}

int idOf(const QString &number)
{
    return (numbers().indexOf(number) + 1) * 1000;
}

QString password(QueryObject &query, const QString &number)
{
    query.run(QStringLiteral("SELECT CD FROM USERREG WHERE ID = ?"), {idOf(number)});
    const QString stored = query.text(0);
    query.close();
    return stored;
}

void setPassword(QueryObject &query, const QString &number, const QString &password)
{
    query.execute(QStringLiteral("UPDATE USERREG SET CD = ? WHERE ID = ?"), {password, idOf(number)});
    query.close();
}

void definePassword(QueryObject &query, const QString &number, const QString &password)
{
    const int changed = query.execute(QStringLiteral("UPDATE USERREG SET CD = ? WHERE ID = ?"), {password, idOf(number)});
    if (changed == 0)
        query.execute(QStringLiteral("INSERT INTO USERREG (ID, CD) VALUES (?, ?)"), {idOf(number), password});
    query.close();
}

} // namespace AdminStore
