#pragma once
// The one connection of the program. It is opened by the first statement and
// stays open; a connection that was lost is opened again at the next one.

#include "common/RoomConfig.h"

#include <QSqlDatabase>
#include <QString>

class Database
{
public:
    explicit Database(DatabaseConfig config);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // The open connection; throws DatabaseError when it cannot be opened.
    QSqlDatabase connection();
    bool isSqlite() const { return config_.driver == DatabaseConfig::Driver::Sqlite; }
    const DatabaseConfig &config() const { return config_; }

    // A failure as the operator may see it: the context, then the driver's
    // text without secrets.
    [[noreturn]] void fail(const QString &context, const QString &driverText) const;

private:
    void open();
    void checkSqliteFile() const;

    DatabaseConfig config_;
    QString connectionName_;
};
