#pragma once
// The one connection of the program. It is opened by the first statement and
// stays open. Statements are prepared once per connection and kept; a
// connection that was lost (the server went away, the SQLite file was
// replaced) is dropped with everything prepared on it and opened afresh.
//
// The database knows no table: whoever makes it says what runs on every
// connection it opens, before the first statement (the room and kpdb bring
// the schema up to date there, Schema::upgrade).
//
// No statement holds the room for long: SQLite waits at most the configured
// time for a lock held elsewhere, PostgreSQL gives up on a lock or a
// statement after it (lock_timeout, statement_timeout).
//
// A connection belongs to the thread that made the Database: a statement
// asked for on another thread is refused (the room's handlers run theirs on
// the lanes of DatabaseWorker, never on the thread that relays).

#include "common/RoomConfig.h"
#include "data/FileWatch.h"
#include "data/StatementCache.h"
#include "data/StatementMeter.h"

#include <QSqlDatabase>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class HostOrder;
class QSqlError;
class QThread;
class QSqlQuery;
class TransactionGuard;

class Database
{
public:
    // Runs on every connection as it opens; what it throws fails the opening.
    using Opened = std::function<void(Database &)>;
    explicit Database(DatabaseConfig config, Opened opened = {});
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // The open connection; throws Unreachable when the server or file cannot
    // be opened, DatabaseError for any other failure of the opening.
    QSqlDatabase connection();
    // The SQL the database speaks: its driver's, or through ODBC that of the
    // database behind it (SQLite or PostgreSQL; any other, such as an Access
    // file, serves plain statements only). Behind ODBC it is known only once
    // the connection is open, which this opens when it must.
    enum class Dialect { Sqlite, Postgres, Other };
    Dialect dialect();
    bool isSqlite() { return dialect() == Dialect::Sqlite; }
    const DatabaseConfig &config() const { return config_; }

    // Whether this program may write the database, asked with a write that
    // changes nothing (SQLite opens a file it may not write read-only and
    // reads it without complaint). Throws DatabaseError naming what stands
    // in the way and how to mend it: for an SQLite file the file or its
    // directory (where the journal goes) with owner and mode, and the user
    // this program runs as; for a server the role and the server's answer.
    void checkWritable();

    // The statement prepared on the current connection, prepared now when it
    // is new; nullptr and the error when the database refuses it.
    QSqlQuery *prepared(const QString &sql, QSqlError &error);

    // Whether a failure came with the connection gone, from a server that
    // takes no writes (a standby), or (SQLite) with the file moved, made
    // read-only or emptied under it: a fresh connection may do better.
    bool lostConnection(const QSqlError &error);
    // Whether the server answered the failed statement with an error of its
    // own, so that it certainly changed nothing.
    static bool answeredByServer(const QSqlError &error);
    // Drops the connection and everything prepared on it; the next statement
    // opens a fresh one.
    void drop();
    // Whether a connection is open (none before the first statement and
    // after a drop).
    bool isOpen() const { return QSqlDatabase::database(connectionName_, false).isOpen(); }

    // Whether a statement that failed with the connection lost may run again
    // by itself: not inside a transaction (which runs again from its start
    // or not at all), nor while the connection is being opened.
    bool retriesStatements() const { return transactionDepth_ == 0 && !opening_; }
    // Whether a transaction is open on the connection: a new one nests in it.
    bool inTransaction() const { return transactionDepth_ > 0; }
    int transactionDepth() const { return transactionDepth_; }
    void enterTransaction() { ++transactionDepth_; }
    void leaveTransaction() { --transactionDepth_; }
    // A transaction put off until a statement needs it (TransactionGuard's
    // Begin::WithFirstStatement); null for none. beginPutOff() begins it,
    // before a statement or a transaction nested in it.
    void putOff(TransactionGuard *transaction) { putOff_ = transaction; }
    void beginPutOff();

    // A failure as the operator may see it: the context, then the driver's
    // text without secrets.
    [[noreturn]] void fail(const QString &context, const QString &driverText) const;

    // Openings spaced out (the worker's lanes): after one failed, statements
    // meet that failure at once, without trying, until the next attempt is
    // due: 50 ms after the first failure, doubling up to 1.6 s, from the
    // first success on at once again. Without it every statement tries.
    using Clock = std::chrono::steady_clock;
    void spaceOpenings() { spaced_ = true; }
    // When the next opening may be tried; a time past when one may now.
    Clock::time_point nextOpening() const { return nextOpening_; }
    static constexpr std::chrono::milliseconds FirstBackOff{50};
    static constexpr std::chrono::milliseconds LongestBackOff{1600};

    // The order shared by the room's connections in which the hosts of
    // [DB] Host are tried; none keeps the configured order.
    void setHostOrder(std::shared_ptr<HostOrder> order) { hostOrder_ = std::move(order); }

    // Told of every statement's time and failure; not owned, null for none.
    void setMeter(StatementMeter *meter) { meter_ = meter; }
    StatementMeter *meter() const { return meter_; }

private:
    void open();
    void openSpaced();
    void openDriver(QSqlDatabase &db);
    void rememberHost(const QSqlDatabase &db);
    void checkSqliteFile() const;
    void checkSqliteWritable(const QString &refusal) const;
    [[noreturn]] void failServerWrite(const QSqlError &error) const;
    QString connectOptions() const;
    bool isSqliteFile() const { return config_.driver == DatabaseConfig::Driver::Sqlite; }

    DatabaseConfig config_;
    Opened opened_;
    QString connectionName_;
    StatementCache prepared_;
    // The SQLite file the connection was opened on.
    FileWatch openedFile_;
    int transactionDepth_ = 0;
    TransactionGuard *putOff_ = nullptr;
    bool opening_ = false;
    StatementMeter *meter_ = nullptr;
    bool openedBefore_ = false;
    std::optional<Dialect> odbcDialect_;
    QThread *home_;
    std::shared_ptr<HostOrder> hostOrder_;
    bool spaced_ = false;
    Clock::time_point nextOpening_;
    std::chrono::milliseconds backOff_{0};
    // The failure of the last opening, met again until the next attempt.
    std::exception_ptr openingFailure_;
};
