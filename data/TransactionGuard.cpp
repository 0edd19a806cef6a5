#include "data/TransactionGuard.h"

#include "data/Statements.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

TransactionGuard::TransactionGuard(Database &database, Begin when)
    : database_(database)
{
    // One put off begins first, so that this one nests in it.
    database_.beginPutOff();
    if (when == Begin::WithFirstStatement && !database_.inTransaction()) {
        putOff_ = true;
        database_.putOff(this);
        return;
    }
    begin();
}

void TransactionGuard::beginNow()
{
    forgo();
    begin();
}

void TransactionGuard::forgo()
{
    if (!putOff_)
        return;
    putOff_ = false;
    database_.putOff(nullptr);
}

void TransactionGuard::begin()
{
    if (database_.inTransaction())
        savepoint_ = QStringLiteral("kp_nested_%1").arg(database_.transactionDepth());
    if (!savepoint_.isEmpty()) {
        // Joining the outer transaction begins nothing.
        if (!joinsOuter())
            run(QStringLiteral("SAVEPOINT ") + savepoint_);
    } else if (database_.dialect() == Database::Dialect::Other) {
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
    forgo();
    if (!open_)
        return;
    try {
        rollback();
    } catch (...) {
        // The connection is gone, or the outer transaction undoes this one.
    }
}

void TransactionGuard::commit()
{
    try {
        if (!savepoint_.isEmpty()) {
            if (!joinsOuter())
                run(QStringLiteral("RELEASE SAVEPOINT ") + savepoint_);
        } else if (database_.dialect() != Database::Dialect::Other)
            run(QStringLiteral("COMMIT"));
        else if (!database_.connection().commit())
            database_.fail(QStringLiteral("Transaction (commit)"), database_.connection().lastError().text());
    } catch (const ConnectionLost &error) {
        // Nothing of a savepoint stands without its outer transaction's
        // commit; a COMMIT cut off may have committed or not.
        close();
        database_.drop();
        if (!savepoint_.isEmpty())
            throw;
        throw CommitUnknown(error.text());
    } catch (const DatabaseError &error) {
        rollback();
        throw DatabaseError(error.text());
    }
    close();
}

void TransactionGuard::rollback()
{
    close();
    // Dropped with its connection, nothing of the transaction stands; a
    // connection opened only to roll back would wait on a server that is
    // away.
    if (!database_.isOpen())
        return;
    if (joinsOuter())
        throw DatabaseError(QStringLiteral("Transaction (rollback): this ODBC source cannot undo part of a"
                                           " transaction; the whole is undone"));
    if (database_.dialect() == Database::Dialect::Other && savepoint_.isEmpty()) {
        database_.connection().rollback();
        return;
    }
    QSqlQuery query(database_.connection());
    if (savepoint_.isEmpty()) {
        query.exec(QStringLiteral("ROLLBACK"));
        return;
    }
    // Undone, and the savepoint gone, so that the outer transaction goes on.
    query.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint_);
    query.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint_);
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
