#pragma once
// A named query object of the data layer. Every use is one cycle: statement
// and bound values, run or execute, read the first row, close. The first row
// is copied out and the statement finished at once, so no result holds a
// read lock between events. Statements with values are prepared once per
// connection and kept; every value is still bound and every read is fresh.
//
// A statement that fails with the connection gone runs once more on a fresh
// connection when that is safe: a read, a statement whose preparation failed,
// or a change the server refused with an answer; never inside a transaction
// (see inTransaction). Otherwise the failure is a ConnectionLost.
//
// Bound values: a QByteArray is GBK text from the wire and is converted to
// Unicode here; a QString is text from the console; integers go as they are.
// A text is never bound as NULL: an empty text is ''.

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <optional>

class Database;
class QSqlError;
namespace WriteOnce {
struct Held;
}

class QueryObject
{
public:
    QueryObject(Database &database, QString name);

    // Runs a query; true when it found a first row.
    bool run(const QString &sql, const QVariantList &values = {});

    // Columns of the first row, by name or by position from 0. No row or a
    // null value reads as empty text, or as 0 for an integer.
    QString text(const QString &column) const;
    QString text(int position) const;
    // The same text as GBK bytes, for the wire.
    QByteArray gbk(const QString &column) const;
    QByteArray gbk(int position) const;
    // Throws DatabaseError when the value is not a whole number.
    qint64 integer(const QString &column) const;
    qint64 integer(int position) const;
    // The same for a column held as a 32-bit integer: a stored value beyond
    // that range throws DatabaseError instead of being cut to its low bits.
    qint32 integer32(const QString &column) const;

    // Runs an insert or update; the number of rows changed.
    int execute(const QString &sql, const QVariantList &values = {});

    // Runs a query and returns all its rows (a grid's snapshot).
    QList<QSqlRecord> snapshot(const QString &sql, const QVariantList &values = {});

    // Makes a row of a snapshot the one the column reads see.
    void take(const QSqlRecord &row);
    void close();
    const QString &name() const { return name_; }
    Database &database() { return database_; }
    // The held write whose job runs on this query (WriteOnce); null for none.
    WriteOnce::Held *heldWrite() const { return held_; }
    void setHeldWrite(WriteOnce::Held *held) { held_ = held; }

private:
    struct Finished;
    Finished exec(const QString &sql, const QVariantList &values, bool keepAllRows);
    // One try; on failure the error, and whether the statement was sent to
    // run at all.
    std::optional<Finished> attemptExec(const QString &sql, const QVariantList &values, bool keepAllRows,
                                        QSqlError &error, bool &ran);
    static bool isRead(const QString &sql);
    QVariant value(const QString &column) const;
    QVariant value(int position) const;
    static QString asText(const QVariant &value);
    qint64 asInteger(const QVariant &value, const QString &column) const;
    QByteArray asGbk(const QString &text, const QString &column) const;

    Database &database_;
    QString name_;
    bool found_ = false;
    QSqlRecord row_;
    WriteOnce::Held *held_ = nullptr;
};
