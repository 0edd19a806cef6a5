#include "data/TransactionGuard.h"

#include "data/Database.h"

#include <QSqlError>
#include <QSqlQuery>

TransactionGuard::TransactionGuard(Database &database)
    : database_(database)
{
    switch (database_.dialect()) {
    case Database::Dialect::Sqlite:
        run("BEGIN IMMEDIATE");
        break;
    case Database::Dialect::Postgres:
        run("BEGIN");
        break;
    case Database::Dialect::Other:
        // An ODBC source of another kind: the driver's own transaction.
        if (!database_.connection().transaction())
            database_.fail(QStringLiteral("Transaction (begin)"), database_.connection().lastError().text());
        break;
    }
    open_ = true;
}

TransactionGuard::~TransactionGuard()
{
    if (!open_)
        return;
    try {
        rollback();
    } catch (...) {
        // The connection is gone; nothing is left to undo on it.
    }
}

void TransactionGuard::commit()
{
    try {
        if (database_.dialect() != Database::Dialect::Other)
            run("COMMIT");
        else if (!database_.connection().commit())
            database_.fail(QStringLiteral("Transaction (commit)"), database_.connection().lastError().text());
    } catch (...) {
        rollback();
        throw;
    }
    open_ = false;
}

void TransactionGuard::rollback()
{
    open_ = false;
    if (database_.dialect() == Database::Dialect::Other) {
        database_.connection().rollback();
        return;
    }
    QSqlQuery query(database_.connection());
    query.exec(QStringLiteral("ROLLBACK"));
}

void TransactionGuard::run(const char *statement)
{
    QSqlQuery query(database_.connection());
    if (!query.exec(QString::fromLatin1(statement)))
        database_.fail(QStringLiteral("Transaction (%1)").arg(QLatin1String(statement)), query.lastError().text());
}
