#include "data/TransactionGuard.h"

#include "data/Database.h"

#include <QSqlError>
#include <QSqlQuery>

TransactionGuard::TransactionGuard(Database &database)
    : database_(database)
{
    run(database_.isSqlite() ? "BEGIN IMMEDIATE" : "BEGIN");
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
        run("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
    open_ = false;
}

void TransactionGuard::rollback()
{
    open_ = false;
    QSqlQuery query(database_.connection());
    query.exec(QStringLiteral("ROLLBACK"));
}

void TransactionGuard::run(const char *statement)
{
    QSqlQuery query(database_.connection());
    if (!query.exec(QString::fromLatin1(statement)))
        database_.fail(QStringLiteral("Transaction (%1)").arg(QLatin1String(statement)), query.lastError().text());
}
