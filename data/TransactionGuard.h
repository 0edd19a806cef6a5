#pragma once
// One transaction on the program's connection. It commits only when told to;
// leaving the scope any other way (an exception) rolls it back, so that no
// later statement joins a half-done transaction.
//
// It begins with data/sql/<backend>/begin.sql: on SQLite the transaction takes
// the write lock at once (BEGIN IMMEDIATE), so a row read inside it cannot be
// changed by another writer before the write.
//
// A guard made while another is open nests in it as a savepoint: its
// rollback undoes its own statements only, and its commit leaves them to the
// outer transaction. (An ODBC source of another kind has no savepoints: there
// a nested guard joins the outer transaction, and its rollback fails the
// whole with a DatabaseError.)
//
// A guard may be put off until it is needed (a held write on PostgreSQL,
// WriteOnce): it begins when the next statement runs on the connection or a
// transaction nests in it, or never, when the write turns out to be one
// statement that needs no transaction (forgo()).

#include "data/Database.h"
#include "data/DatabaseError.h"

#include <utility>

class TransactionGuard
{
public:
    enum class Begin { Now, WithFirstStatement };
    explicit TransactionGuard(Database &database, Begin when = Begin::Now);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard &) = delete;
    TransactionGuard &operator=(const TransactionGuard &) = delete;

    // A COMMIT that fails with the connection gone leaves it unknown whether
    // the transaction stands: that failure is never a ConnectionLost (which
    // would run the body again) but a CommitUnknown, and the connection is
    // dropped. A savepoint's release cut off is a ConnectionLost: nothing
    // stands before the outer commit.
    void commit();
    void rollback();
    bool isOpen() const { return open_; }

    // Put off and not yet begun.
    bool isPutOff() const { return putOff_; }
    // Begins a guard that was put off (Database::beginPutOff).
    void beginNow();
    // Gives up a guard that was put off before it began: nothing to commit.
    void forgo();

private:
    void begin();
    void run(const QString &statement);
    void close();
    bool joinsOuter() const { return !savepoint_.isEmpty() && database_.dialect() == Database::Dialect::Other; }

    Database &database_;
    // The savepoint's name when the guard nests in another; empty otherwise.
    QString savepoint_;
    bool open_ = false;
    bool putOff_ = false;
};

// Runs body(transaction) in a transaction and commits it unless the body
// rolled it back; returns what the body returns. When the connection is found
// gone before the commit, the body runs once more from its start on a fresh
// connection; a transaction nested in another leaves that to the outer one.
// With Begin::WithFirstStatement the transaction is put off until a
// statement needs it; a body that forgoes it commits nothing.
template <typename Body>
auto inTransaction(Database &database, TransactionGuard::Begin when, Body &&body)
{
    const bool nested = database.inTransaction();
    for (int attempt = 0;; ++attempt) {
        try {
            TransactionGuard transaction(database, when);
            auto result = body(transaction);
            if (transaction.isOpen())
                transaction.commit();
            return result;
        } catch (const ConnectionLost &) {
            if (attempt > 0 || nested)
                throw;
            database.drop();
        }
    }
}

template <typename Body>
auto inTransaction(Database &database, Body &&body)
{
    return inTransaction(database, TransactionGuard::Begin::Now, std::forward<Body>(body));
}
