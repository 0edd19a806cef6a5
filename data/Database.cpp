#include "data/Database.h"

#include "data/DatabaseError.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace {
QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("kestravon-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Bytes 4 to 18 of a Jet or ACE file name the engine.
bool isJetFile(const QByteArray &head)
{
    const QByteArray engine = head.mid(4, 15);
    return engine == "Standard Jet DB" || engine == "Standard ACE DB";
}
QString driverName(DatabaseConfig::Driver driver)
{
    switch (driver) {
    case DatabaseConfig::Driver::Sqlite:
        return QStringLiteral("QSQLITE");
    case DatabaseConfig::Driver::Postgres:
        return QStringLiteral("QPSQL");
    case DatabaseConfig::Driver::Odbc:
        break;
    }
    return QStringLiteral("QODBC");
}

// The operator's connection string with the password added as PWD, braced
// so that any character of it reaches the driver as it is.
QString odbcConnection(const DatabaseConfig &config)
{
    QString text = config.connection.trimmed();
    if (config.password.isEmpty())
        return text;
    if (!text.isEmpty() && !text.endsWith(QLatin1Char(';')))
        text += QLatin1Char(';');
    QString password = config.password;
    return text + QStringLiteral("PWD={") + password.replace(QLatin1Char('}'), QStringLiteral("}}")) + QLatin1Char('}');
}

Database::Dialect dialectBehind(const QSqlDatabase &db)
{
    if (db.driver()->dbmsType() == QSqlDriver::PostgreSQL)
        return Database::Dialect::Postgres;
    QSqlQuery probe(db);
    return probe.exec(QStringLiteral("SELECT sqlite_version()")) ? Database::Dialect::Sqlite : Database::Dialect::Other;
}
} // namespace

Database::Database(DatabaseConfig config)
    : config_(std::move(config))
    , connectionName_(nextConnectionName())
{
}

Database::~Database()
{
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

QSqlDatabase Database::connection()
{
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (!db.isValid() || !db.isOpen())
        open();
    return QSqlDatabase::database(connectionName_, false);
}

Database::Dialect Database::dialect() const
{
    switch (config_.driver) {
    case DatabaseConfig::Driver::Sqlite:
        return Dialect::Sqlite;
    case DatabaseConfig::Driver::Postgres:
        return Dialect::Postgres;
    case DatabaseConfig::Driver::Odbc:
        break;
    }
    // What speaks behind an ODBC source is known only once it is open.
    if (!odbcDialect_)
        const_cast<Database *>(this)->connection();
    return odbcDialect_.value_or(Dialect::Other);
}

void Database::fail(const QString &context, const QString &driverText) const
{
    const QString detail = sanitizeDriverText(driverText, config_.password);
    throw DatabaseError(detail.isEmpty() ? context : context + QStringLiteral(": ") + detail);
}

void Database::checkSqliteFile() const
{
    const QString path = config_.database;
    const QString shown = QFileInfo(path).absoluteFilePath();
    QFile file(path);
    if (!file.exists())
        throw DatabaseError(QStringLiteral("The database file %1 does not exist (create one with kpdb init)").arg(shown));
    if (!file.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("The database file %1 cannot be read: %2").arg(shown, file.errorString()));
    const QByteArray head = file.read(100);
    if (isJetFile(head))
        throw DatabaseError(QStringLiteral("%1 is a Jet database, which the server does not open itself: rename it "
                                           "(for example to kpdb.mdb) and convert it into a new %2 with "
                                           "\"kpdb import-jet kpdb.mdb\"")
                                .arg(shown, QFileInfo(path).fileName()));
    if (!head.startsWith(QByteArrayLiteral("SQLite format 3\0")) && !head.isEmpty())
        throw DatabaseError(QStringLiteral("%1 is not an SQLite database").arg(shown));
}

void Database::open()
{
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::removeDatabase(connectionName_);
    if (config_.driver == DatabaseConfig::Driver::Sqlite)
        checkSqliteFile();
    const QString driver = driverName(config_.driver);
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connectionName_);
    if (!db.isValid())
        throw DatabaseError(QStringLiteral("The Qt SQL driver %1 is not installed").arg(driver));
    switch (config_.driver) {
    case DatabaseConfig::Driver::Sqlite:
        db.setDatabaseName(config_.database);
        // Another room or the kpdb tool may hold the file for a moment.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        break;
    case DatabaseConfig::Driver::Postgres:
        db.setDatabaseName(config_.database);
        db.setHostName(config_.host);
        if (config_.port > 0)
            db.setPort(config_.port);
        db.setUserName(config_.user);
        db.setPassword(config_.password);
        break;
    case DatabaseConfig::Driver::Odbc:
        db.setDatabaseName(odbcConnection(config_));
        break;
    }
    if (!db.open()) {
        const QString text = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        fail(config_.driver == DatabaseConfig::Driver::Odbc ? QStringLiteral("Cannot open the ODBC connection of info.ini")
                                                            : QStringLiteral("Cannot open the database %1").arg(config_.database),
             text);
    }
    if (config_.driver == DatabaseConfig::Driver::Odbc)
        odbcDialect_ = dialectBehind(db);
}
