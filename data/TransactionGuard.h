#pragma once
// One transaction on the program's connection. It commits only when told to;
// leaving the scope any other way (an exception) rolls it back, so that no
// later statement joins a half-done transaction.
//
// It begins with data/sql/<backend>/begin.sql: on SQLite the transaction takes
// the write lock at once (BEGIN IMMEDIATE), so a row read inside it cannot be
// changed by another writer before the write.

#include "data/Database.h"
#include "data/DatabaseError.h"

class TransactionGuard
{
public:
    explicit TransactionGuard(Database &database);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard &) = delete;
    TransactionGuard &operator=(const TransactionGuard &) = delete;

    // A COMMIT that fails with the connection gone leaves it unknown whether
    // the transaction stands: that failure is never a ConnectionLost.
    void commit();
    void rollback();
    bool isOpen() const { return open_; }

private:
    void run(const QString &statement);
    void close();

    Database &database_;
    bool open_ = false;
};

// Runs body(transaction) in a transaction and commits it unless the body
// rolled it back; returns what the body returns. When the connection is found
// gone before the commit, the body runs once more from its start on a fresh
// connection.
template <typename Body>
auto inTransaction(Database &database, Body &&body)
{
    for (int attempt = 0;; ++attempt) {
        try {
            TransactionGuard transaction(database);
            auto result = body(transaction);
            if (transaction.isOpen())
                transaction.commit();
            return result;
        } catch (const ConnectionLost &) {
            if (attempt > 0)
                throw;
            database.drop();
        }
    }
}
