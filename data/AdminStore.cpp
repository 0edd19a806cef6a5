#include "data/AdminStore.h"

#include "data/QueryObject.h"
#include "data/TransactionGuard.h"

#include <QScopeGuard>
#include <QSqlRecord>

QStringList AdminStore::numbers()
{
    return {QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("003"), QStringLiteral("004"),
            QStringLiteral("005")};
}

int AdminStore::idOf(const QString &number)
{
    // "003" has index 2 and gives 3000; a number not in the list has index -1 and gives 0.
    return (numbers().indexOf(number) + 1) * 1000;
}

QStringList AdminStore::withPassword()
{
    QList<QVariant> ids;
    for (const QString &number : numbers())
        ids << idOf(number);
    const auto closer = qScopeGuard([this] { query_.close(); });
    QStringList found;
    for (const QSqlRecord &row :
         query_.snapshot(QStringLiteral("SELECT ID FROM USERREG WHERE ID IN (?, ?, ?, ?, ?) AND CD <> '' ORDER BY ID"), ids))
        found << numbers().at(row.value(0).toInt() / 1000 - 1);
    return found;
}

QString AdminStore::password(const QString &number)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    query_.run(QStringLiteral("SELECT CD FROM USERREG WHERE ID = ?"), {idOf(number)});
    return query_.text(0);
}

int AdminStore::setPassword(const QString &number, const QString &password)
{
    const int id = idOf(number);
    return inTransaction(query_.database(), [&](TransactionGuard &) {
        const int changed = query_.execute(QStringLiteral("UPDATE USERREG SET CD = ? WHERE ID = ?"), {password, id});
        // An update that changes no row means the row is missing; the insert follows in the same
        // transaction.
        if (changed > 0)
            return changed;
        return query_.execute(QStringLiteral("INSERT INTO USERREG (ID, CD) VALUES (?, ?)"), {id, password});
    });
}
