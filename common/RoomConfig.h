#pragma once
// What the working directory's info.ini says: the listening port of [SYS]
// and the database of [DB]. The database password never lives in the file:
// it comes from the environment (KP_DB_PASSWORD).

#include <QString>

struct DatabaseConfig
{
    enum class Driver { Sqlite, Postgres, Odbc };
    Driver driver = Driver::Sqlite;
    QString database = QStringLiteral("kpdb.dat");
    // For odbc: the ODBC connection string of [DB] Connection, without the
    // password, which is added as PWD.
    QString connection;
    QString host;
    int port = 0;
    QString user;
    QString password;
};

struct RoomConfig
{
    static constexpr qint64 DefaultPort = 2301;

    // The port as read: any 32-bit value; whether it can be listened on is
    // checked when listening starts.
    qint64 port = DefaultPort;
    DatabaseConfig database;
    // A [DB] Driver value that names no backend; empty when all is well.
    QString configError;

    static RoomConfig load(const QString &iniPath = QStringLiteral("./info.ini"));
};

// The port value of [SYS] PORT: decimal or "0x" hexadecimal, within 32 bits;
// anything else gives the default.
qint64 parsePortValue(const QString &value);
