#pragma once
// One transaction on the program's connection. It commits only when told to;
// leaving the scope any other way (an exception) rolls it back, so that no
// later statement joins a half-done transaction.
//
// On SQLite the transaction takes the write lock at once (BEGIN IMMEDIATE):
// a row read inside it cannot be changed by another writer before the write.

class Database;

class TransactionGuard
{
public:
    explicit TransactionGuard(Database &database);
    ~TransactionGuard();
    TransactionGuard(const TransactionGuard &) = delete;
    TransactionGuard &operator=(const TransactionGuard &) = delete;

    void commit();
    void rollback();

private:
    void run(const char *statement);

    Database &database_;
    bool open_ = false;
};
