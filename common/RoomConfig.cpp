/*
 * Builds a RoomConfig from the text of info.ini and, as a separate operation, appends the audit
 * switch to that file. The helpers write into the configuration they are handed: a refused count
 * or database port leaves its field as it was and adds a text to configWarnings, while a fault
 * that rules out the database goes to configError. load() settles the driver first, because the
 * default database name and the handling of Options depend on it, and copies configError into the
 * database part once Options are read.
 */
#include "common/RoomConfig.h"

#include "common/IniFile.h"

#include <QFile>

#include <limits>

// Only the 32-bit range is checked, so 70000 or -1 comes back as written. "0x8FD" gives 2301; "0x"
// alone, "abc" and 4294967296 give the default, without a warning.
qint64 parsePortValue(const QString &value)
{
    bool ok = false;
    qint64 number = 0;
    const QString text = value.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        number = text.mid(2).toLongLong(&ok, 16);
    else
        number = text.toLongLong(&ok, 10);
    // Parsing in 64 bits lets a number just past 32 bits be seen and refused. ok has to be tested
    // as well, because a failed conversion yields 0, which fits.
    const bool fits = number >= std::numeric_limits<qint32>::min() && number <= std::numeric_limits<qint32>::max();
    return ok && fits ? number : RoomConfig::DefaultPort;
}

namespace {
// A whole number of info.ini from `lowest` up; anything else keeps the
// default and is told.
void readCount(const IniFile &ini, const QString &section, const QString &key, int lowest, int &count,
               QStringList &warnings)
{
    // An absent key is no fault and keeps the default silently; a key with empty text goes on,
    // fails toInt and is warned about.
    if (!ini.contains(section, key))
        return;
    const QString text = ini.value(section, key);
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= lowest) {
        count = value;
        return;
    }
    // count is still untouched here, so the text names the value that stays in effect.
    warnings << QStringLiteral("info.ini: [%1] %2=%3 is not a whole number from %4 up; %5 is used")
                    .arg(section, key, text)
                    .arg(lowest)
                    .arg(count);
}

// One limit of [SYS]; 0 turns it off.
void readLimit(const IniFile &ini, const QString &key, int &limit, QStringList &warnings)
{
    readCount(ini, QStringLiteral("SYS"), key, 0, limit, warnings);
}

// [DB] Port: one number serves every host of Host=. A list (libpq's own
// form) or any other text is told and PostgreSQL's default port is used, so
// the room's log says why its connections go to 5432.
void readDatabasePort(const IniFile &ini, DatabaseConfig &db, QStringList &warnings)
{
    // db.port stays 0 when the text is blank or refused; "5432,5433" fails toInt as a whole, so
    // not even its first number is taken.
    const QString text = ini.value(QStringLiteral("DB"), QStringLiteral("Port")).trimmed();
    if (text.isEmpty())
        return;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= 1 && value <= 65535) {
        db.port = value;
        return;
    }
    warnings << QStringLiteral("info.ini: [DB] Port=%1 is not a port number from 1 to 65535 (one port serves every"
                               " host of Host=); PostgreSQL's default port is used")
                    .arg(text);
}

// [DB] Options, libpq's own keywords: only PostgreSQL connections take them,
// and one that is refused keeps the room from its database like an unknown
// Driver.
void readOptions(const IniFile &ini, RoomConfig &config)
{
    const QString text = ini.value(QStringLiteral("DB"), QStringLiteral("Options"));
    if (text.trimmed().isEmpty())
        return;
    // An unknown Driver leaves the field at Sqlite, so its Options end here with a warning too.
    if (config.database.driver != DatabaseConfig::Driver::Postgres) {
        config.configWarnings << QStringLiteral("info.ini: [DB] Options are libpq's and apply to Driver=postgres only;"
                                                " they are ignored");
        return;
    }
    const QString refusal = parseConnectionOptions(text, config.database.options);
    if (!refusal.isEmpty() && config.configError.isEmpty())
        config.configError = QStringLiteral("info.ini: [DB] Options: ") + refusal;
}
} // namespace

// Reads the file once and returns a complete configuration even when configError is set; the
// caller learns of faults only from configError and configWarnings.
RoomConfig RoomConfig::load(const QString &iniPath)
{
    const IniFile ini = IniFile::read(iniPath);
    RoomConfig config;
    config.iniPath = iniPath;
    if (ini.contains(QStringLiteral("SYS"), QStringLiteral("PORT")))
        config.port = parsePortValue(ini.value(QStringLiteral("SYS"), QStringLiteral("PORT")));
    // Text that is no number converts to 0 and leaves the audit off; a number other than 0 turns
    // it on.
    config.auditOperations = ini.value(QLatin1String(AuditSection), QLatin1String(AuditKey)).toInt() != 0;
    ConnectionLimits &limits = config.limits;
    readLimit(ini, QStringLiteral("MaxConnections"), limits.maxConnections, config.configWarnings);
    readLimit(ini, QStringLiteral("MaxConnectionsPerAddress"), limits.maxPerAddress, config.configWarnings);
    readLimit(ini, QStringLiteral("IdleSeconds"), limits.idleSeconds, config.configWarnings);

    DatabaseConfig &db = config.database;
    const QString section = QStringLiteral("DB");
    const QString driver = ini.value(section, QStringLiteral("Driver"), QStringLiteral("sqlite")).toLower();
    if (driver == QLatin1String("postgres"))
        db.driver = DatabaseConfig::Driver::Postgres;
    else if (driver == QLatin1String("odbc"))
        db.driver = DatabaseConfig::Driver::Odbc;
    else if (driver != QLatin1String("sqlite"))
        config.configError = QStringLiteral("info.ini: [DB] Driver=%1 is not a database driver this server knows;"
                                            " accepted values: sqlite, postgres, odbc")
                                 .arg(driver);
    db.connection = ini.value(section, QStringLiteral("Connection"));
    // Connection matters only to odbc; without it there is nothing to connect with, so this is an
    // error and not a warning.
    if (db.driver == DatabaseConfig::Driver::Odbc && db.connection.isEmpty())
        config.configError = QStringLiteral("info.ini: [DB] Driver=odbc needs Connection, an ODBC connection string");
    // Sqlite takes a file name, the other drivers a database name, so the fallback can be chosen
    // only after db.driver is set.
    const QString fallback = db.driver == DatabaseConfig::Driver::Sqlite ? QStringLiteral("kpdb.dat") : QStringLiteral("kp");
    db.database = ini.value(section, QStringLiteral("Database"), fallback);
    db.host = ini.value(section, QStringLiteral("Host"));
    readDatabasePort(ini, db, config.configWarnings);
    db.user = ini.value(section, QStringLiteral("User"));
    db.password = qEnvironmentVariable("KP_DB_PASSWORD");
    readCount(ini, section, QStringLiteral("Connections"), 1, db.connections, config.configWarnings);
    // The key counts seconds and the field milliseconds: 30000 ms becomes 30, which is also the
    // number a warning shows, and is turned back into 30000 ms after the read.
    int holdSeconds = int(std::chrono::duration_cast<std::chrono::seconds>(db.holdBound).count());
    readCount(ini, section, QStringLiteral("HoldSeconds"), 0, holdSeconds, config.configWarnings);
    db.holdBound = std::chrono::seconds(holdSeconds);
    // Has to come before configError is copied to db.refusal; otherwise a refused option would not
    // stop the statements.
    readOptions(ini, config);
    // No fall-back to another database: every statement fails with the text.
    db.refusal = config.configError;
    // Serves only the check for unknown keys below. A new [DB] key must be added here too, or it
    // would be read and still be reported as ignored.
    const QStringList known{QStringLiteral("Driver"),     QStringLiteral("Database"), QStringLiteral("Host"),
                            QStringLiteral("Port"),       QStringLiteral("User"),     QStringLiteral("Options"),
                            QStringLiteral("Connection"), QStringLiteral("Connections"), QStringLiteral("HoldSeconds")};
    for (const QString &key : ini.keys(section)) {
        if (!known.contains(key, Qt::CaseInsensitive))
            config.configWarnings << QStringLiteral("info.ini: [DB] %1 is not a key this server understands and is"
                                                    " ignored; accepted keys: %2")
                                         .arg(key, known.join(QStringLiteral(", ")));
    }
    return config;
}

// Appends to the file and leaves its present bytes alone. For a file that is made here, `head`
// must end its own line, since [LOG] follows it directly.
QString RoomConfig::turnAuditOn(const QString &iniPath, const QByteArray &head)
{
    QFile file(iniPath);
    // Asked before open(), because opening with ReadWrite creates a missing file.
    const bool existed = file.exists();
    if (!file.open(QIODevice::ReadWrite))
        return QStringLiteral("cannot write %1: %2").arg(iniPath, file.errorString());
    // Reading to the end also leaves the file position there, which is what makes the write below
    // an append.
    const QByteArray contents = file.readAll();
    // The key counts as present whatever its value: Operations=0 stays, and the result is still
    // success.
    if (IniFile::parse(contents).contains(QLatin1String(AuditSection), QLatin1String(AuditKey)))
        return {};
    // A file written on Windows keeps its line ends.
    const QByteArray end = contents.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    QByteArray added = existed ? QByteArray() : head;
    // Puts a blank line before the new section. Where the last line has no line end, the first of
    // the two closes it: "PORT=2301" becomes "PORT=2301", an empty line, then "[LOG]".
    if (!contents.isEmpty())
        added += contents.endsWith('\n') ? end : end + end;
    added += '[' + QByteArray(AuditSection) + ']' + end + QByteArray(AuditKey) + '=' + '1' + end;
    // QFile buffers what is written, so a full disk may show only at flush().
    if (file.write(added) != added.size() || !file.flush())
        return QStringLiteral("cannot write %1: %2").arg(iniPath, file.errorString());
    return {};
}
