#pragma once
// The libpq connection keywords of [DB] Options, and the options every
// PostgreSQL connection of this system opens with (the room's and kpdb's).
//
// Options is written as libpq writes a connection string: keyword=value
// pairs apart by white space, a value in single quotes when it holds white
// space (\' and \\ inside quotes). Only keywords libpq knows are taken, and
// none that [DB] has a key of its own for; the password never lives in
// info.ini.

#include <QList>
#include <QString>

struct DatabaseConfig;

struct ConnectionOption
{
    QString keyword;
    QString value;
    bool operator==(const ConnectionOption &) const = default;
};
using ConnectionOptions = QList<ConnectionOption>;

// Options as info.ini writes them into `options`, in their order; why they
// are refused (without naming the section), empty when all is well.
QString parseConnectionOptions(const QString &text, ConnectionOptions &options);

// The options Qt's PostgreSQL driver adds to the connection string, each
// keyword once: the room's own (how long connecting and statements may take,
// no notices, a dead server noticed within seconds), where Host names several
// servers only a writable one taken, then the operator's Options, which win
// over both.
QString postgresConnectOptions(const DatabaseConfig &config);
