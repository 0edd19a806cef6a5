#include "data/Database.h"

#include "common/FileKind.h"
#include "data/DatabaseError.h"
#include "data/HostOrder.h"
#include "data/TransactionGuard.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <utility>

#include <cerrno>
#include <cstring>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
QString nextConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("kestravon-%1").arg(counter.fetchAndAddRelaxed(1));
}

// SQLite's primary result codes for a file that moved, became read-only, was
// cut short or is no database any more.
bool isSqliteFileTrouble(const QSqlError &error)
{
    static const QStringList codes{QStringLiteral("8"), QStringLiteral("10"), QStringLiteral("11"),
                                   QStringLiteral("26")};
    // A file truncated and written again reads as one without the tables
    // until the connection is opened anew.
    return codes.contains(error.nativeErrorCode())
        || error.databaseText().contains(QLatin1String("no such table"), Qt::CaseInsensitive);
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

PGconn *postgresHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the type after the struct behind libpq's typedef.
    const char *type = handle.isValid() ? handle.typeName() : "";
    if (qstrcmp(type, "PGconn*") != 0 && qstrcmp(type, "pg_conn*") != 0)
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

// The name of a user, or the number when it has none.
QString userName(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// A path this process may not write, as a failure text shows it: who owns
// it with what mode, why it cannot be written, and the command that lets
// the user write it.
class Unwritable
{
public:
    Unwritable(QString path, QString why)
        : path_(std::move(path))
        , why_(std::move(why))
        , known_(::stat(QFile::encodeName(path_).constData(), &status_) == 0)
    {
    }

    QString ownership() const
    {
        if (!known_)
            return QStringLiteral("%1 (%2)").arg(path_, why_);
        return QStringLiteral("%1 is owned by %2 with mode %3 (%4)")
            .arg(path_, userName(status_.st_uid), QString::asprintf("%04o", status_.st_mode & 07777), why_);
    }

    QString mend(const QString &user) const
    {
        if (!known_ || status_.st_uid != ::geteuid())
            return QStringLiteral("chown %1: %2").arg(shellWord(user), shellWord(path_));
        return QStringLiteral("chmod u+%1 %2").arg(S_ISDIR(status_.st_mode) ? "wx" : "w", shellWord(path_));
    }

private:
    QString path_;
    QString why_;
    struct stat status_ = {};
    bool known_;
};

// Why this process cannot make files in the directory; empty when it can.
QString directoryRefusal(const QString &directory)
{
    if (::euidaccess(QFile::encodeName(directory).constData(), W_OK | X_OK) == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

Database::Database(DatabaseConfig config, Opened opened)
    : config_(std::move(config))
    , opened_(std::move(opened))
    , connectionName_(nextConnectionName())
    , home_(QThread::currentThread())
{
}

Database::~Database()
{
    drop();
}

Database::Dialect Database::dialect()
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
        connection();
    return odbcDialect_.value_or(Dialect::Other);
}

QSqlDatabase Database::connection()
{
    if (QThread::currentThread() != home_)
        throw DatabaseError(QStringLiteral("A statement was asked for on the thread %1, not on %2, which owns the"
                                           " connection")
                                .arg(QThread::currentThread()->objectName(), home_->objectName()));
    if (openedFile_.changed())
        drop();
    QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    if (!db.isValid() || !db.isOpen())
        openSpaced();
    return QSqlDatabase::database(connectionName_, false);
}

QSqlQuery *Database::prepared(const QString &sql, QSqlError &error)
{
    // The connection first: opening it anew forgets what was prepared.
    const QSqlDatabase db = connection();
    return prepared_.prepared(db, sql, error);
}

bool Database::lostConnection(const QSqlError &error)
{
    if (isSqliteFile())
        return openedFile_.changed() || isSqliteFileTrouble(error);
    // Through ODBC a lost connection is not told apart: no retry.
    if (config_.driver != DatabaseConfig::Driver::Postgres)
        return false;
    // The server's own word that it ends the session (57P01 after a
    // shutdown or pg_terminate_backend) comes before libpq has seen the
    // connection close. A server that takes no writes (25006: a standby, or
    // a primary made read-only) is the wrong server: after a failover the
    // next connection finds the new primary.
    const QString state = error.nativeErrorCode();
    if (state.startsWith(QLatin1String("57P")) || state.startsWith(QLatin1String("08"))
        || state == QLatin1String("25006"))
        return true;
    const QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
    PGconn *handle = postgresHandle(db);
    return handle && PQstatus(handle) == CONNECTION_BAD;
}

bool Database::answeredByServer(const QSqlError &error)
{
    // SQLite answers every failed statement itself; PostgreSQL's answer
    // carries an SQLSTATE, a lost connection without an answer none.
    return !error.nativeErrorCode().isEmpty();
}

void Database::beginPutOff()
{
    if (putOff_)
        putOff_->beginNow();
}

void Database::drop()
{
    prepared_.clear();
    openedFile_.forget();
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(connectionName_))
        QSqlDatabase::removeDatabase(connectionName_);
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
    const FileKind kind = fileKindOf(file.read(20));
    if (kind == FileKind::Jet)
        throw DatabaseError(QStringLiteral("%1 is a Jet database, which the server does not open itself: rename it "
                                           "(for example to kpdb.mdb) and convert it into a new %2 with "
                                           "\"kpdb import-jet kpdb.mdb\"")
                                .arg(shown, QFileInfo(path).fileName()));
    if (kind == FileKind::Other)
        throw DatabaseError(QStringLiteral("%1 is not an SQLite database").arg(shown));
}

void Database::checkWritable()
{
    // A statement of its own, never kept: it runs once, at start-up.
    QSqlQuery probe(connection());
    if (probe.exec(QStringLiteral("UPDATE SYSINI SET PORT = PORT WHERE 1 = 0"))) {
        if (isSqliteFile())
            checkSqliteWritable(QString());
        return;
    }
    const QSqlError error = probe.lastError();
    if (isSqliteFile())
        checkSqliteWritable(error.databaseText());
    failServerWrite(error);
}

// A file that can be written still takes no change when its directory
// cannot be: SQLite makes its journal there for every write.
void Database::checkSqliteWritable(const QString &refusal) const
{
    const QFileInfo file(config_.database);
    std::vector<Unwritable> blocked;
    if (!refusal.isEmpty())
        blocked.emplace_back(file.absoluteFilePath(), refusal);
    const QString directory = file.absolutePath();
    if (const QString why = directoryRefusal(directory); !why.isEmpty())
        blocked.emplace_back(directory, QStringLiteral("SQLite keeps the journal of %1 there: %2").arg(file.fileName(), why));
    if (blocked.empty())
        return;
    const QString user = userName(::geteuid());
    QStringList ownerships;
    QStringList mends;
    for (const Unwritable &path : blocked) {
        ownerships << path.ownership();
        mends << path.mend(user);
    }
    throw DatabaseError(QStringLiteral("The room cannot keep its data: user %1, whom this program runs as, cannot write "
                                       "the database %2: %3; let that user write it, for example: %4")
                            .arg(user, file.absoluteFilePath(), ownerships.join(QStringLiteral("; ")),
                                 mends.join(QStringLiteral(" && "))));
}

void Database::failServerWrite(const QSqlError &error) const
{
    const QString role = config_.user.isEmpty() ? userName(::geteuid()) : config_.user;
    const QString where = config_.driver == DatabaseConfig::Driver::Odbc
                              ? QStringLiteral("the ODBC connection of info.ini")
                              : QStringLiteral("the database %1").arg(config_.database);
    QString mend;
    // 25006: a standby, or a database whose transactions are read-only.
    if (error.nativeErrorCode() == QLatin1String("25006"))
        mend = QStringLiteral("; name the primary server in [DB], or make the database writable");
    // 42501: the role lacks the privilege.
    else if (error.nativeErrorCode() == QLatin1String("42501"))
        mend = QStringLiteral("; grant it the room's tables, for example: GRANT SELECT, INSERT, UPDATE, DELETE ON ALL "
                              "TABLES IN SCHEMA public TO %1")
                   .arg(role);
    fail(QStringLiteral("The room cannot keep its data: %1 does not let %2 write").arg(where, role),
         error.text() + mend);
}

QString Database::connectOptions() const
{
    const qint64 wait = config_.statementWait.count();
    switch (config_.driver) {
    case DatabaseConfig::Driver::Sqlite:
        return QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(wait);
    case DatabaseConfig::Driver::Postgres:
        return postgresConnectOptions(config_);
    case DatabaseConfig::Driver::Odbc:
        break;
    }
    return QString();
}

void Database::openSpaced()
{
    if (spaced_ && openingFailure_ && Clock::now() < nextOpening_)
        std::rethrow_exception(openingFailure_);
    try {
        open();
        openingFailure_ = nullptr;
        backOff_ = std::chrono::milliseconds(0);
    } catch (const DatabaseError &) {
        if (spaced_) {
            backOff_ = std::clamp(backOff_ * 2, FirstBackOff, LongestBackOff);
            nextOpening_ = Clock::now() + backOff_;
            openingFailure_ = std::current_exception();
        }
        throw;
    }
}

void Database::openDriver(QSqlDatabase &db)
{
    if (db.open()) {
        rememberHost(db);
        return;
    }
    const QString context = config_.driver == DatabaseConfig::Driver::Odbc
                                ? QStringLiteral("Cannot open the ODBC connection of info.ini")
                                : QStringLiteral("Cannot open the database %1").arg(config_.database);
    const QString detail = sanitizeDriverText(db.lastError().text(), config_.password);
    db = QSqlDatabase();
    drop();
    throw Unreachable(detail.isEmpty() ? context : context + QStringLiteral(": ") + detail);
}

void Database::rememberHost(const QSqlDatabase &db)
{
    if (!hostOrder_)
        return;
    if (PGconn *handle = postgresHandle(db))
        hostOrder_->worked(QString::fromLocal8Bit(PQhost(handle)));
}

void Database::open()
{
    drop();
    if (!config_.refusal.isEmpty())
        throw DatabaseError(config_.refusal);
    if (isSqliteFile())
        checkSqliteFile();
    const QString driver = driverName(config_.driver);
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, connectionName_);
    if (!db.isValid()) {
        db = QSqlDatabase();
        drop();
        throw DatabaseError(QStringLiteral("The Qt SQL driver %1 is not installed").arg(driver));
    }
    if (config_.driver == DatabaseConfig::Driver::Odbc) {
        db.setDatabaseName(odbcConnection(config_));
    } else {
        db.setDatabaseName(config_.database);
        db.setConnectOptions(connectOptions());
    }
    if (config_.driver == DatabaseConfig::Driver::Postgres) {
        db.setHostName(hostOrder_ ? hostOrder_->ordered(config_.host) : config_.host);
        if (config_.port > 0)
            db.setPort(config_.port);
        db.setUserName(config_.user);
        db.setPassword(config_.password);
    }
    openDriver(db);
    if (config_.driver == DatabaseConfig::Driver::Odbc)
        odbcDialect_ = dialectBehind(db);
    db = QSqlDatabase();
    if (isSqliteFile())
        openedFile_.remember(config_.database);
    if (std::exchange(openedBefore_, true) && meter_)
        meter_->reconnected();
    if (!opened_)
        return;
    opening_ = true;
    auto dropOnFailure = qScopeGuard([this] { drop(); });
    auto openingEnds = qScopeGuard([this] { opening_ = false; });
    opened_(*this);
    dropOnFailure.dismiss();
}
