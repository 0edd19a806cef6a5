#include "data/TransactionGuard.h"

#include <QSqlError>
#include <QSqlQuery>

TransactionGuard::TransactionGuard(Database &database)
    : database_(database)
{
    run(database_.isSqlite() ? "BEGIN IMMEDIATE" : "BEGIN");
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
        run("COMMIT");
    } catch (const DatabaseError &error) {
        rollback();
        throw DatabaseError(error.text());
    }
    close();
}

void TransactionGuard::rollback()
{
    close();
    QSqlQuery query(database_.connection());
    query.exec(QStringLiteral("ROLLBACK"));
}

void TransactionGuard::close()
{
    if (open_)
        database_.leaveTransaction();
    open_ = false;
}

void TransactionGuard::run(const char *statement)
{
    QSqlQuery query(database_.connection());
    if (query.exec(QString::fromLatin1(statement)))
        return;
    const QSqlError error = query.lastError();
    query = QSqlQuery();
    const QString context = QStringLiteral("Transaction (%1)").arg(QLatin1String(statement));
    if (database_.lostConnection(error))
        throw ConnectionLost(context + QStringLiteral(": ") + sanitizeDriverText(error.text(), database_.config().password));
    database_.fail(context, error.text());
}
