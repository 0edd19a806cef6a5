#include "data/TransactionGuard.h"

#include "data/Statements.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

TransactionGuard::TransactionGuard(Database &database)
    : database_(database)
{
    if (database_.dialect() == Database::Dialect::Other) {
        // An ODBC source of another kind: the driver's own transaction.
        if (!database_.connection().transaction())
            database_.fail(QStringLiteral("Transaction (begin)"), database_.connection().lastError().text());
    } else {
        run(Statements::one(database_.dialect(), QStringLiteral("begin")));
    }
    open_ = true;
    database_.enterTransaction();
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
            run(QStringLiteral("COMMIT"));
        else if (!database_.connection().commit())
            database_.fail(QStringLiteral("Transaction (commit)"), database_.connection().lastError().text());
    } catch (const DatabaseError &error) {
        rollback();
        throw DatabaseError(error.text());
    }
    close();
}

void TransactionGuard::rollback()
{
    close();
    if (database_.dialect() == Database::Dialect::Other) {
        database_.connection().rollback();
        return;
    }
    QSqlQuery query(database_.connection());
    query.exec(QStringLiteral("ROLLBACK"));
}

void TransactionGuard::close()
{
    if (open_)
        database_.leaveTransaction();
    open_ = false;
}

void TransactionGuard::run(const QString &statement)
{
    QSqlQuery query(database_.connection());
    if (query.exec(statement))
        return;
    const QSqlError error = query.lastError();
    query = QSqlQuery();
    const QString context = QStringLiteral("Transaction (%1)").arg(statement);
    if (database_.lostConnection(error))
        throw ConnectionLost(context + QStringLiteral(": ") + sanitizeDriverText(error.text(), database_.config().password));
    database_.fail(context, error.text());
}
