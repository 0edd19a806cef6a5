/*
 * Converts the rows that a JetSource reads into rows of the room's tables. convert() walks
 * RoomDump::layout(), looks up each table's name in the source, and convertTable() turns each cell
 * into a JSON value by the kind of the room's column, whatever type the source delivered. A cell
 * that cannot be converted adds a line to one shared fault list and the work goes on, so one run
 * can gather many faults. Sorting the rows is the last step.
 */
#include "migrate/JetImport.h"

#include "common/Gbk.h"
#include "migrate/JetSource.h"

#include <QDateTime>
#include <cmath>

namespace JetImport {

namespace {

using RoomDump::Column;
using RoomDump::Kind;

// Names the origin of a value for fault messages. The row counts from 0 in the order the source
// gave the rows, and text() shows it from 1: row 0 of USERDATA reads "USERDATA row 1: Name".
struct Place
{
    QString table;
    qsizetype row;
    const char *column;
    QString text() const { return QStringLiteral("%1 row %2: %3").arg(table).arg(row + 1).arg(QLatin1String(column)); }
};

QJsonValue text(const QVariant &value, const Place &place, QStringList &faults)
{
    if (value.typeId() == QMetaType::QByteArray) {
        // Jet 3 keeps the room's text in its GBK code page.
        const std::optional<QString> decoded = Gbk::decode(value.toByteArray());
        if (!decoded)
            faults << place.text() + QStringLiteral(" is not GBK text");
        // The fault is already noted; the empty text only keeps the row complete.
        return decoded.value_or(QString());
    }
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return value.toString();
}

QJsonValue integer(const QVariant &value, const Place &place, QStringList &faults)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Double: {
        const double number = value.toDouble();
        // 9.0e15 lies just below 2^53 (about 9.007e15), up to which a double holds every whole
        // number exactly. 12.0 becomes 12; 12.5, NaN and the infinities go on to the fault.
        if (std::floor(number) == number && std::abs(number) < 9.0e15)
            return qint64(number);
        break;
    }
    case QMetaType::QByteArray:
    case QMetaType::QString: {
        bool ok = false;
        // Covers numbers kept in a text column: " 12 " gives 12, while "" and "12a" are faults.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
        break;
    }
    default:
        if (value.canConvert<qint64>())
            return value.toLongLong();
    }
    faults << place.text() + QStringLiteral(" holds \"%1\", which is not a whole number").arg(value.toString());
    return QJsonValue::Null;
}

QJsonValue timestamp(const QVariant &value, const Place &place, QStringList &faults)
{
    QDateTime time = value.toDateTime();
    if (value.typeId() == QMetaType::QByteArray || value.typeId() == QMetaType::QString)
        time = QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!time.isValid()) {
        faults << place.text() + QStringLiteral(" holds \"%1\", which is not a date and time").arg(value.toString());
        return QJsonValue::Null;
    }
    // The form with the T is the one RoomDump::storedTime() parses; with a space instead,
    // RoomDump::check() would refuse the value.
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Empty values that the room reads as 0 or as empty text.
QJsonValue emptyValue(const Column &column)
{
    // A null key stays null, because 0 or an empty text would pass for a real key;
    // RoomDump::check() then reports it as empty. So an empty MARKER in APPEND becomes 0, but an
    // empty CARDID stays null.
    if (!column.required || column.key != RoomDump::Key::None)
        return QJsonValue::Null;
    return column.kind == Kind::Integer ? QJsonValue(0) : QJsonValue(QString());
}

QJsonValue convertValue(const QVariant &value, const Column &column, const Place &place, QStringList &faults)
{
    if (value.isNull())
        return emptyValue(column);
    switch (column.kind) {
    case Kind::Text:
        return text(value, place, faults);
    case Kind::Integer:
        return integer(value, place, faults);
    case Kind::Timestamp:
        return timestamp(value, place, faults);
    }
    return QJsonValue::Null;
}

QString findCaseless(const QStringList &names, const char *wanted)
{
    for (const QString &name : names)
        if (name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
            return name;
    return {};
}

QList<QJsonObject> convertTable(const JetSource::Table &source, const RoomDump::Table &table, QStringList &faults)
{
    // Holds one position per layout column, looked up once for the whole table. A column that the
    // source lacks gets -1 and reads as null in each row.
    QList<qsizetype> positions;
    for (const Column &column : table.columns)
        positions << source.columns.indexOf(findCaseless(source.columns, column.name));
    QList<QJsonObject> rows;
    for (qsizetype r = 0; r < source.rows.size(); ++r) {
        QJsonObject row;
        for (size_t c = 0; c < table.columns.size(); ++c) {
            const Column &column = table.columns[c];
            const QVariant value = positions[c] < 0 ? QVariant() : source.rows[r].value(positions[c]);
            row.insert(QLatin1String(column.name),
                       convertValue(value, column, {QLatin1String(table.name), r, column.name}, faults));
        }
        rows << row;
    }
    return rows;
}

} // namespace

Result convert(JetSource &source)
{
    Result result;
    const QStringList tables = source.tables();
    for (const RoomDump::Table &table : RoomDump::layout()) {
        const QString name = findCaseless(tables, table.name);
        if (name.isEmpty()) {
            result.faults << QStringLiteral("the Jet file has no table %1").arg(QLatin1String(table.name));
            continue;
        }
        const JetSource::Table rows = source.read(name);
        result.declaredRows.insert(QLatin1String(table.name), rows.declaredRows);
        result.tables.insert(QLatin1String(table.name), convertTable(rows, table, result.faults));
    }
    RoomDump::sort(result.tables);
    return result;
}

} // namespace JetImport
