#pragma once
// What the working directory's info.ini says: the listening port and the
// connection limits of [SYS] and the database of [DB]. The database password never lives in the file:
// it comes from the environment (KP_DB_PASSWORD).

#include "common/PostgresOptions.h"

#include <QString>
#include <QStringList>
#include <chrono>

struct DatabaseConfig
{
    enum class Driver { Sqlite, Postgres, Odbc };
    Driver driver = Driver::Sqlite;
    QString database = QStringLiteral("kpdb.dat");
    // For odbc: the ODBC connection string of [DB] Connection, without the
    // password, which is added as PWD.
    QString connection;
    // One server or several apart by commas, tried in order.
    QString host;
    int port = 0;
    QString user;
    QString password;
    // For postgres: [DB] Options, libpq's connection keywords.
    ConnectionOptions options;
    // Why no connection may be opened at all (see RoomConfig::configError);
    // every statement fails with this text. Empty when all is well.
    QString refusal;
    // The longest a statement waits for a lock held elsewhere, or runs.
    std::chrono::milliseconds statementWait{250};
    // [DB] Connections: the connections a PostgreSQL room's requests run on
    // at once (DatabaseWorker); an SQLite file always has one writer.
    int connections = 4;
    // [DB] HoldSeconds: how long a write that met an outage (no writable
    // database reachable) waits for one before it fails; 0 fails it at once.
    // The 30 s a client waits for an answer by default.
    std::chrono::milliseconds holdBound{30000};
};

// How many client connections the game port holds, and how long one that
// has not joined the room may stay silent. A real room never meets the caps;
// they keep one address, or a crowd, from taking every descriptor. 0 turns a
// limit off.
struct ConnectionLimits
{
    // [SYS] MaxConnections: open connections in all.
    int maxConnections = 4096;
    // [SYS] MaxConnectionsPerAddress: open connections from one address.
    int maxPerAddress = 64;
    // [SYS] IdleSeconds: a connection that has neither logged in nor sat
    // and sent no complete frame for this long is closed. Minutes, not
    // seconds: a player reads the table list before taking a seat.
    int idleSeconds = 300;
};

struct RoomConfig
{
    static constexpr qint64 DefaultPort = 2301;
    // The section and key that turn the audit of operator changes on.
    static constexpr auto AuditSection = "LOG";
    static constexpr auto AuditKey = "Operations";

    // The port as read: any 32-bit value; whether it can be listened on is
    // checked when listening starts.
    qint64 port = DefaultPort;
    ConnectionLimits limits;
    DatabaseConfig database;
    // [LOG] Operations=1: every operator change is written to SYSLOG and the
    // audit log. Off in a room whose info.ini does not say so.
    bool auditOperations = false;
    // A [DB] section that names no database this server can open (an
    // unknown Driver, odbc without Connection); empty when all is well. The
    // database refuses every statement with the same text.
    QString configError;
    // What the file says that is not understood, one text each, for the
    // operator; the rest of the file is used.
    QStringList configWarnings;

    // The file the configuration was read from.
    QString iniPath;

    static RoomConfig load(const QString &iniPath = QStringLiteral("./info.ini"));

    // Turns the audit on in the ini file: [LOG] Operations=1 is added unless
    // the file has the key already (the operator's choice stands). A missing
    // file is made, starting with `head`. The reason when it cannot be
    // written; empty when all is well.
    static QString turnAuditOn(const QString &iniPath, const QByteArray &head = {});
};

// The port value of [SYS] PORT: decimal or "0x" hexadecimal, within 32 bits;
// anything else gives the default.
qint64 parsePortValue(const QString &value);
