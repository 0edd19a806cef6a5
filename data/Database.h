#pragma once
// The one connection of the program. It is opened by the first statement and
// stays open; a connection that was lost is opened again at the next one.

#include "common/RoomConfig.h"

#include <QSqlDatabase>
#include <QString>
#include <optional>

class Database
{
public:
    explicit Database(DatabaseConfig config);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // The open connection; throws DatabaseError when it cannot be opened.
    QSqlDatabase connection();
    // The SQL the database speaks: its driver's, or through ODBC that of the
    // database behind it (SQLite or PostgreSQL; any other, such as an Access
    // file, serves plain statements only).
    enum class Dialect { Sqlite, Postgres, Other };
    Dialect dialect() const;
    bool isSqlite() const { return dialect() == Dialect::Sqlite; }
    const DatabaseConfig &config() const { return config_; }

    // A failure as the operator may see it: the context, then the driver's
    // text without secrets.
    [[noreturn]] void fail(const QString &context, const QString &driverText) const;

private:
    void open();
    void checkSqliteFile() const;

    DatabaseConfig config_;
    QString connectionName_;
    std::optional<Dialect> odbcDialect_;
};
