#pragma once
// A database of its own on the PostgreSQL server that tests/start-postgres.sh
// gave (KP_TEST_PG_PORT): created on construction, dropped on destruction.
// Connections to it must be closed before it is dropped.

#include "common/RoomConfig.h"

#include <QString>
#include <optional>

class QObject;

class ScratchPostgres
{
public:
    // Whether the tests were given a PostgreSQL server.
    static bool available();
    // A fresh room database: a database of its own made in `postgres`, or
    // an empty SQLite file kpdb.dat in the directory.
    static DatabaseConfig freshDatabase(bool onPostgres, std::optional<ScratchPostgres> &postgres, const QString &dir);
    // How the tests reach a database on that server.
    static DatabaseConfig config(const QString &database);

    ScratchPostgres();
    ~ScratchPostgres();
    ScratchPostgres(const ScratchPostgres &) = delete;
    ScratchPostgres &operator=(const ScratchPostgres &) = delete;

    // False when the server refused to create the database.
    bool created() const { return created_; }
    const QString &name() const { return name_; }
    DatabaseConfig config() const { return config(name_); }

private:
    QString name_;
    bool created_ = false;
};
