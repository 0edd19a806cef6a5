/*
 * Moves the room's five tables between a database, memory and a JSON document, and checks them on
 * the way. layout() drives it all: the SQL, the checks, the row order and the value conversions
 * follow its tables and columns. Going out, read() fetches and sorts the rows and toJson() writes
 * them; coming in, fromJson() tests only the document's shape, check() tests the values, and
 * write() replaces the database's rows. write() does not call check() itself, so the caller has to
 * do so first and stop on any fault.
 */
#include "migrate/RoomDump.h"

#include "common/Gbk.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlRecord>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace RoomDump {

namespace {

const QString Format = QStringLiteral("kestravon-room");
// The database keeps times with a space between date and time, the document with a T. storedTime()
// and isoTime() convert between the two, and both drop anything finer than a second.
const QString StoredTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString IsoTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// Gives the columns in layout order, the order in which insertRows() binds its values.
QString columnList(const Table &table)
{
    QStringList names;
    for (const Column &column : table.columns)
        names << QLatin1String(column.name);
    return names.join(QStringLiteral(", "));
}

// The room compares names and card numbers ignoring the case of Latin
// letters only.
QString caselessKey(const QString &text)
{
    QString key = text;
    for (QChar &c : key)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return key;
}

// JSON has a single number type, so 3.0 counts as the whole number 3, while 3.5, a text such as
// "3" and null give nothing.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::floor(number) != number)
        return std::nullopt;
    return value.toInteger();
}

// The range is -2147483648 to 2147483647, so 2147483648 is already refused.
bool fits32Bits(qint64 value)
{
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

// A stored value as the document holds it; a value that is not of the
// column's kind fails the read, naming the place.
QJsonValue documentValue(const QVariant &value, const Column &column, const QString &where)
{
    if (value.isNull())
        return QJsonValue::Null;
    const QString text = value.toString();
    switch (column.kind) {
    case Kind::Text:
        return text;
    case Kind::Integer: {
        bool ok = false;
        // Going through text accepts a number whether the driver delivers it as a number or as
        // characters, with blanks around it allowed.
        const qint64 number = text.trimmed().toLongLong(&ok);
        if (!ok)
            throw DatabaseError(QStringLiteral("%1: %2 holds \"%3\", which is not a whole number").arg(where, QLatin1String(column.name), text));
        return number;
    }
    case Kind::Timestamp: {
        // A date-time column (a Jet file through ODBC) or the text the room
        // writes.
        const QString iso = value.typeId() == QMetaType::QDateTime
                                ? value.toDateTime().toString(IsoTimeFormat)
                                : isoTime(text);
        // isoTime() answers an unreadable time with an empty text, so an empty result here means a
        // fault.
        if (iso.isEmpty())
            throw DatabaseError(QStringLiteral("%1: %2 holds \"%3\", which is not a date and time").arg(where, QLatin1String(column.name), text));
        return iso;
    }
    }
    return QJsonValue::Null;
}

// Null first, then numbers, then texts; a total order that needs no
// collation of the database.
int compareValues(const QJsonValue &a, const QJsonValue &b)
{
    // Values of different kinds are ordered by rank alone, so the comparisons below see two values
    // of the same kind.
    const auto rank = [](const QJsonValue &v) { return v.isNull() ? 0 : v.isDouble() ? 1 : 2; };
    if (rank(a) != rank(b))
        return rank(a) - rank(b);
    if (a.isDouble())
        return a.toInteger() < b.toInteger() ? -1 : a.toInteger() > b.toInteger() ? 1 : 0;
    return QString::compare(a.toString(), b.toString(), Qt::CaseSensitive);
}

// The first column that differs decides, in layout order: SYSLOG rows sort by DATETIME, then SA,
// then LOG. Only rows equal in all columns compare equal, so the order does not depend on how the
// database returned them.
void sortRows(QList<QJsonObject> &rows, const Table &table)
{
    std::stable_sort(rows.begin(), rows.end(), [&](const QJsonObject &a, const QJsonObject &b) {
        for (const Column &column : table.columns) {
            const int order = compareValues(a.value(QLatin1String(column.name)), b.value(QLatin1String(column.name)));
            if (order != 0)
                return order < 0;
        }
        return false;
    });
}

QString rowPlace(const Table &table, qsizetype index)
{
    return QStringLiteral("%1 row %2").arg(QLatin1String(table.name)).arg(index + 1);
}

void checkValue(const QJsonValue &value, const Column &column, const QString &where, QStringList &faults)
{
    const QString name = QLatin1String(column.name);
    // A column that the row leaves out is undefined and counts the same as an explicit null; both
    // are faults only where the column is required.
    if (value.isNull() || value.isUndefined()) {
        if (column.required)
            faults << QStringLiteral("%1: %2 is empty").arg(where, name);
        return;
    }
    switch (column.kind) {
    case Kind::Integer: {
        const std::optional<qint64> number = wholeNumber(value);
        if (!number || !fits32Bits(*number))
            faults << QStringLiteral("%1: %2 is not a whole number in 32 bits").arg(where, name);
        return;
    }
    case Kind::Timestamp:
        // storedTime() is the very conversion that boundValue() applies later, so a time that
        // passes here can also be written.
        if (!value.isString() || storedTime(value.toString()).isEmpty())
            faults << QStringLiteral("%1: %2 is not an ISO 8601 date and time").arg(where, name);
        return;
    case Kind::Text:
        if (!value.isString())
            faults << QStringLiteral("%1: %2 is not a text").arg(where, name);
        else if (!Gbk::encode(value.toString()))
            faults << QStringLiteral("%1: %2 holds a character that GBK cannot hold").arg(where, name);
        return;
    }
}

void checkRow(const QJsonObject &row, const Table &table, const QString &where, QStringList &faults)
{
    // Unknown names must be looked for in the row itself: insertRows() asks only for the layout's
    // columns and would drop a misspelt one without a word. The second loop goes the other way and
    // so also finds required columns that are absent.
    for (auto it = row.begin(); it != row.end(); ++it) {
        const bool known = std::any_of(table.columns.begin(), table.columns.end(),
                                       [&](const Column &column) { return it.key() == QLatin1String(column.name); });
        if (!known)
            faults << QStringLiteral("%1: there is no column %2").arg(where, it.key());
    }
    for (const Column &column : table.columns)
        checkValue(row.value(QLatin1String(column.name)), column, where, faults);
}

// Rows whose keys are one under the room's comparison.
void checkKeys(const QList<QJsonObject> &rows, const Table &table, QStringList &faults)
{
    // Only the first column is looked at, so a table with a key must have it first in layout().
    const Column &column = table.columns.front();
    if (column.key == Key::None)
        return;
    QHash<QString, QString> seen;
    for (const QJsonObject &row : rows) {
        const QJsonValue value = row.value(QLatin1String(column.name));
        // A numeric key is compared by its decimal digits. A null one counts as 0 here, and
        // checkValue() reports it as empty.
        const QString text = value.isString() ? value.toString() : QString::number(value.toInteger());
        const QString key = column.key == Key::Caseless ? caselessKey(text) : text;
        // The first spelling stays in the hash, so later duplicates are all named against it:
        // "Anna", "ANNA" and "anna" give two faults, both naming "Anna".
        if (seen.contains(key))
            faults << QStringLiteral("%1: %2 \"%3\" and \"%4\" are one %5")
                          .arg(QLatin1String(table.name), QLatin1String(column.name), seen.value(key), text,
                               column.key == Key::Caseless ? QStringLiteral("under the caseless rule")
                                                           : QStringLiteral("key"));
        else
            seen.insert(key, text);
    }
}

// Turns a document value into what the statement binds; a null or absent one becomes a null
// QVariant. It relies on check() having passed, since a malformed time would come out of
// storedTime() as an empty text.
QVariant boundValue(const QJsonValue &value, const Column &column)
{
    if (value.isNull() || value.isUndefined())
        return QVariant();
    switch (column.kind) {
    case Kind::Integer:
        return value.toInteger();
    case Kind::Timestamp:
        return storedTime(value.toString());
    case Kind::Text:
        break;
    }
    return value.toString();
}

void insertRows(QueryObject &query, const Table &table, const QList<QJsonObject> &rows)
{
    QStringList marks;
    for (size_t i = 0; i < table.columns.size(); ++i)
        marks << QStringLiteral("?");
    // For USERREG this gives INSERT INTO USERREG (ID, CD) VALUES (?, ?). The names come from
    // layout() and the row values are bound, so no text of the document becomes part of the SQL.
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(QLatin1String(table.name), columnList(table), marks.join(QStringLiteral(", ")));
    for (const QJsonObject &row : rows) {
        QVariantList values;
        for (const Column &column : table.columns)
            values << boundValue(row.value(QLatin1String(column.name)), column);
        query.execute(sql, values);
    }
}

// Being noreturn, it lets fromJson() go on after a failed test without a return of its own.
[[noreturn]] void notADocument(const QString &why)
{
    throw DatabaseError(QStringLiteral("not a room's dump: %1").arg(why));
}

} // namespace

// The one description of the room's tables, built on the first call and shared by reference from
// then on. The order matters: the key column stands first for checkKeys(), and the column order is
// also the sort order, so moving a column changes the row order of new dumps. Names are spelled as
// fromJson() and checkRow() demand them, case included.
const std::vector<Table> &layout()
{
    static const std::vector<Table> tables = {
        {"USERDATA",
         {{"Name", Kind::Text, true, Key::Caseless},
          {"Pswd", Kind::Text, true},
          {"Counts", Kind::Integer, true},
          {"Bonus", Kind::Integer, true},
          {"Sex", Kind::Text},
          {"Age", Kind::Text},
          {"Email", Kind::Text},
          {"Oicq", Kind::Text},
          {"Tel", Kind::Text},
          {"Handset", Kind::Text}}},
        {"SYSINI",
         {{"PORT", Kind::Integer, true, Key::Exact},
          {"TABLES", Kind::Integer},
          {"BONUS", Kind::Integer},
          {"COUNTS", Kind::Integer},
          {"NOPOINT", Kind::Integer},
          {"PLAYROOM", Kind::Text},
          {"SYS1", Kind::Integer},
          {"SYS2", Kind::Integer},
          {"SYS3", Kind::Integer},
          {"SYS4", Kind::Integer}}},
        {"USERREG", {{"ID", Kind::Integer, true, Key::Exact}, {"CD", Kind::Text}}},
        {"SYSLOG", {{"DATETIME", Kind::Timestamp}, {"SA", Kind::Text}, {"LOG", Kind::Text}}},
        {"APPEND",
         {{"CARDID", Kind::Text, true, Key::Caseless},
          {"PASSWD", Kind::Text},
          {"NUMBER", Kind::Integer},
          {"MARKER", Kind::Integer, true},
          {"TIMEIN", Kind::Timestamp}}},
    };
    return tables;
}

QStringList tableNames()
{
    QStringList names;
    for (const Table &table : layout())
        names << QLatin1String(table.name);
    return names;
}

// "2003-05-01T08:30:00" gives "2003-05-01 08:30:00". Text in another form, or a date that does not
// exist, gives an empty text, which callers use as the sign of failure.
QString storedTime(const QString &iso)
{
    const QDateTime time = QDateTime::fromString(iso, IsoTimeFormat);
    return time.isValid() ? time.toString(StoredTimeFormat) : QString();
}

QString isoTime(const QString &stored)
{
    const QDateTime time = QDateTime::fromString(stored, StoredTimeFormat);
    return time.isValid() ? time.toString(IsoTimeFormat) : QString();
}

// Stops at the first value that does not fit its column, unlike check(), which collects its
// faults. The row number in that message follows the query's order, not the sorted one.
Tables read(Database &database)
{
    QueryObject query(database, QStringLiteral("Dump"));
    Tables tables;
    for (const Table &table : layout()) {
        QList<QJsonObject> rows;
        const QList<QSqlRecord> records =
            query.snapshot(QStringLiteral("SELECT %1 FROM %2").arg(columnList(table), QLatin1String(table.name)));
        for (qsizetype i = 0; i < records.size(); ++i) {
            QJsonObject row;
            for (const Column &column : table.columns)
                row.insert(QLatin1String(column.name),
                           documentValue(records[i].value(QLatin1String(column.name)), column, rowPlace(table, i)));
            rows << row;
        }
        tables.insert(QLatin1String(table.name), rows);
    }
    sort(tables);
    return tables;
}

void sort(Tables &tables)
{
    for (const Table &table : layout())
        if (tables.contains(QLatin1String(table.name)))
            sortRows(tables[QLatin1String(table.name)], table);
}

// QJsonObject keeps its keys sorted, but the arrays keep the rows as given. Tables must therefore
// have gone through sort() for equal contents to give equal documents.
QByteArray toJson(const Tables &tables)
{
    QJsonObject byTable;
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        QJsonArray rows;
        for (const QJsonObject &row : it.value())
            rows.append(row);
        byTable.insert(it.key(), rows);
    }
    const QJsonObject document{{QStringLiteral("format"), Format},
                               {QStringLiteral("version"), FormatVersion},
                               {QStringLiteral("tables"), byTable}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Throws at the first thing that is out of shape and leaves cell values to check(). A table that
// the document leaves out gets no entry, which check() and write() treat as a table without rows.
Tables fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        notADocument(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    // A document whose root is an array yields an empty object here and so fails the format test
    // below.
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != Format)
        notADocument(QStringLiteral("its \"format\" is not \"%1\"").arg(Format));
    // A version that is missing or not a number becomes -1 and is refused with the same message as
    // a foreign version.
    const qint64 version = root.value(QStringLiteral("version")).toInteger(-1);
    if (version != FormatVersion)
        notADocument(QStringLiteral("format version %1; this kpdb reads version %2").arg(version).arg(FormatVersion));
    const QJsonObject byTable = root.value(QStringLiteral("tables")).toObject();
    Tables tables;
    for (auto it = byTable.begin(); it != byTable.end(); ++it) {
        if (!tableNames().contains(it.key()))
            notADocument(QStringLiteral("there is no table %1").arg(it.key()));
        if (!it.value().isArray())
            notADocument(QStringLiteral("%1 is not an array of rows").arg(it.key()));
        QList<QJsonObject> rows;
        for (const QJsonValue &row : it.value().toArray()) {
            if (!row.isObject())
                notADocument(QStringLiteral("a row of %1 is not an object").arg(it.key()));
            rows << row.toObject();
        }
        tables.insert(it.key(), rows);
    }
    return tables;
}

// Goes through all tables and rows rather than stopping at the first fault, so that a dump can be
// mended in one pass. An empty list means that no rule was broken.
QStringList check(const Tables &tables)
{
    QStringList faults;
    for (const Table &table : layout()) {
        const QList<QJsonObject> rows = tables.value(QLatin1String(table.name));
        for (qsizetype i = 0; i < rows.size(); ++i)
            checkRow(rows[i], table, rowPlace(table, i), faults);
        checkKeys(rows, table, faults);
    }
    return faults;
}

QMap<QString, qint64> rowCounts(Database &database)
{
    QueryObject query(database, QStringLiteral("Dump"));
    QMap<QString, qint64> counts;
    for (const QString &table : tableNames()) {
        query.run(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
        counts.insert(table, query.integer(0));
    }
    query.close();
    return counts;
}

bool holdsRoomData(Database &database)
{
    // Without the schema there are no tables to count, so this test must come before rowCounts().
    if (!Schema::exists(database))
        return false;
    const QMap<QString, qint64> counts = rowCounts(database);
    // Rows in SYSINI and USERREG do not count: a database with settings but no users, cards or log
    // entries is taken to hold no room data.
    return counts.value(QStringLiteral("USERDATA")) + counts.value(QStringLiteral("APPEND"))
               + counts.value(QStringLiteral("SYSLOG"))
           > 0;
}

// Replaces the contents of all five tables; a table absent from the argument ends up empty.
void write(Database &database, const Tables &tables)
{
    Schema::createMissing(database);
    QueryObject query(database, QStringLiteral("Load"));
    // Deletes and inserts share one transaction that is committed only after the last row. An
    // insert that throws skips the commit, so a half-filled room is not committed. The schema is
    // completed beforehand, because the deletes need all the tables to exist.
    TransactionGuard transaction(database);
    for (const Table &table : layout())
        query.execute(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table.name)));
    for (const Table &table : layout())
        insertRows(query, table, tables.value(QLatin1String(table.name)));
    transaction.commit();
}

} // namespace RoomDump
