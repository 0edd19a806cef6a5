#include "data/Database.h"

#include "data/DatabaseError.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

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
    if (isSqlite())
        checkSqliteFile();
    const QString driver = isSqlite() ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connectionName_);
    if (!db.isValid())
        throw DatabaseError(QStringLiteral("The Qt SQL driver %1 is not installed").arg(driver));
    db.setDatabaseName(config_.database);
    if (!isSqlite()) {
        db.setHostName(config_.host);
        if (config_.port > 0)
            db.setPort(config_.port);
        db.setUserName(config_.user);
        db.setPassword(config_.password);
    } else {
        // Another room or the kpdb tool may hold the file for a moment.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open()) {
        const QString text = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        fail(QStringLiteral("Cannot open the database %1").arg(config_.database), text);
    }
}
