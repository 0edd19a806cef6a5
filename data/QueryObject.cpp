#include "data/QueryObject.h"

#include "common/Gbk.h"
#include "data/Database.h"
#include "data/DatabaseError.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <limits>
#include <optional>

// What one successful try brings back: rows for a select, rowsAffected for anything else.
struct QueryObject::Finished
{
    int rowsAffected = 0;
    QList<QSqlRecord> rows;
};

namespace {
// Checks both kinds of text against GBK, so that whatever is stored can go back to the wire. Null
// texts become '' here, while other types, an invalid variant included, pass unchanged. Messages
// count values from 1, so index 0 is reported as value 1.
QVariant bindable(const QVariant &value, int index)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const std::optional<QString> text = Gbk::decode(value.toByteArray());
        if (!text)
            throw DatabaseError(QStringLiteral("Value %1 of the statement is not valid GBK text").arg(index + 1));
        return text->isNull() ? QVariant(QStringLiteral("")) : QVariant(*text);
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        if (!Gbk::encode(text))
            throw DatabaseError(QStringLiteral("Value %1 of the statement holds a character that GBK cannot hold").arg(index + 1));
        return text.isNull() ? QVariant(QStringLiteral("")) : value;
    }
    default:
        return value;
    }
}
} // namespace

QueryObject::QueryObject(Database &database, QString name)
    : database_(database)
    , name_(std::move(name))
{
}

QueryObject::Finished QueryObject::exec(const QString &sql, const QVariantList &values, bool keepAllRows)
{
    close();
    database_.beginPutOff();
    QVariantList bound;
    for (int i = 0; i < values.size(); ++i)
        bound << bindable(values[i], i);
    StatementMeter *const meter = database_.meter();
    for (int attempt = 0;; ++attempt) {
        QSqlError error;
        bool ran = false;
        QElapsedTimer timer;
        timer.start();
        if (std::optional<Finished> result = attemptExec(sql, bound, keepAllRows, error, ran)) {
            if (meter)
                meter->statementRan(sql, double(timer.nsecsElapsed()) / 1e9);
            return *std::move(result);
        }
        const bool lost = database_.lostConnection(error);
        if (meter)
            meter->statementFailed(sql, StatementMeter::failureOf(error, lost));
        if (!lost)
            database_.fail(name_, error.text());
        // A read may always run again, and a statement that never ran (its
        // preparation failed); a change only when the server said it failed,
        // since a change cut off without an answer may have been committed.
        const bool safe = !ran || isRead(sql) || Database::answeredByServer(error);
        database_.drop();
        if (attempt > 0 || !safe || !database_.retriesStatements())
            throw ConnectionLost(name_ + QStringLiteral(": ") + sanitizeDriverText(error.text(), database_.config().password));
    }
}

std::optional<QueryObject::Finished> QueryObject::attemptExec(const QString &sql, const QVariantList &values,
                                                              bool keepAllRows, QSqlError &error, bool &ran)
{
    // A statement without values runs unprepared: PostgreSQL cannot prepare
    // DDL, and there is nothing to bind. The others are prepared once per
    // connection and kept.
    std::optional<QSqlQuery> unprepared;
    QSqlQuery *query = nullptr;
    if (values.isEmpty()) {
        unprepared.emplace(database_.connection());
        // Must be set before exec; the rows are read once from front to back.
        unprepared->setForwardOnly(true);
        query = &*unprepared;
        ran = true;
        if (!query->exec(sql)) {
            error = query->lastError();
            return std::nullopt;
        }
    } else {
        // On failure ran is still false, which tells exec() that the statement itself never
        // started and may be repeated.
        query = database_.prepared(sql, error);
        if (!query)
            return std::nullopt;
        for (int i = 0; i < values.size(); ++i)
            query->bindValue(i, values[i]);
        // Set before the call, because once exec() has begun a failure no longer proves that the
        // server did nothing.
        ran = true;
        if (!query->exec()) {
            error = query->lastError();
            // The prepared query outlives this call, so each way out after it has run finishes it
            // and releases its result.
            query->finish();
            return std::nullopt;
        }
    }
    Finished result;
    if (query->isSelect()) {
        while (query->next()) {
            result.rows << query->record();
            if (!keepAllRows)
                break;
        }
        // next() returns false both at the end and on an error. Without this test a connection
        // lost halfway would pass for a shorter result.
        if (query->lastError().isValid()) {
            error = query->lastError();
            query->finish();
            return std::nullopt;
        }
    } else {
        result.rowsAffected = query->numRowsAffected();
    }
    query->finish();
    return result;
}

// Judged by the first word alone. A statement that opens with a space or with WITH counts as a
// change, which only makes the retry stricter.
bool QueryObject::isRead(const QString &sql)
{
    return sql.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive);
}

// With no rows the object stays closed, as exec() left it.
bool QueryObject::run(const QString &sql, const QVariantList &values)
{
    Finished result = exec(sql, values, false);
    found_ = !result.rows.isEmpty();
    if (found_)
        row_ = result.rows.first();
    return found_;
}

int QueryObject::execute(const QString &sql, const QVariantList &values)
{
    return exec(sql, values, false).rowsAffected;
}

QList<QSqlRecord> QueryObject::snapshot(const QString &sql, const QVariantList &values)
{
    return exec(sql, values, true).rows;
}

// Lets a caller walk a snapshot with the same column readers; nothing is run.
void QueryObject::take(const QSqlRecord &row)
{
    found_ = true;
    row_ = row;
}

void QueryObject::close()
{
    found_ = false;
    row_ = QSqlRecord();
}

// An unknown column throws only when there is a row; without one, any name gives an invalid
// variant, which reads as empty text or 0.
QVariant QueryObject::value(const QString &column) const
{
    if (!found_)
        return {};
    const int index = row_.indexOf(column);
    if (index < 0)
        throw DatabaseError(QStringLiteral("%1: the result has no column %2").arg(name_, column));
    return row_.value(index);
}

QVariant QueryObject::value(int position) const
{
    if (!found_)
        return {};
    if (position < 0 || position >= row_.count())
        throw DatabaseError(QStringLiteral("%1: the result has no column %2").arg(name_).arg(position + 1));
    return row_.value(position);
}

QString QueryObject::asText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    return value.toString();
}

qint64 QueryObject::asInteger(const QVariant &value, const QString &column) const
{
    if (value.isNull())
        return 0;
    bool ok = false;
    // Goes through text so that any type a driver uses for the number is accepted: " 42 " reads as
    // 42, while "12.5" and an empty text throw.
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    if (!ok)
        throw DatabaseError(QStringLiteral("%1: the value of %2 is not a whole number").arg(name_, column));
    return number;
}

QByteArray QueryObject::asGbk(const QString &text, const QString &column) const
{
    const std::optional<QByteArray> bytes = Gbk::encode(text);
    if (!bytes)
        throw DatabaseError(QStringLiteral("%1: the text of %2 holds a character that GBK cannot hold").arg(name_, column));
    return *bytes;
}

QString QueryObject::text(const QString &column) const { return asText(value(column)); }
QString QueryObject::text(int position) const { return asText(value(position)); }
QByteArray QueryObject::gbk(const QString &column) const { return asGbk(text(column), column); }
QByteArray QueryObject::gbk(int position) const { return asGbk(text(position), QString::number(position + 1)); }
qint64 QueryObject::integer(const QString &column) const { return asInteger(value(column), column); }
qint64 QueryObject::integer(int position) const { return asInteger(value(position), QString::number(position + 1)); }

qint32 QueryObject::integer32(const QString &column) const
{
    const qint64 value = integer(column);
    // Both limits are allowed: 2147483647 is returned and 2147483648 throws.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw DatabaseError(QStringLiteral("%1: the value %2 of %3 lies outside 32 bits").arg(name_).arg(value).arg(column));
    return static_cast<qint32>(value);
}
