/*
 * Reads a Jet file through libmdb and hands out its tables as Qt values. The constructor checks
 * the file, sets up the text conversion, opens the file and loads the catalog, on which tables()
 * and read() depend. read() binds one buffer to each column, and each fetch overwrites those
 * buffers, so valueOf() turns a row into values of its own before the next fetch. Failures leave
 * as DatabaseError, with the libmdb objects released by their owners.
 */
#include "migrate/MdbJetSource.h"

#include "common/FileKind.h"
#include "data/DatabaseError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cmath>
#include <vector>

// libmdb's header needs glib's first.
#include <glib.h>
#include <mdbtools.h>

namespace {

// Long enough for any memo a room keeps; a longer one is refused, not cut.
constexpr size_t BindSize = 1 << 20;

// Runs before libmdb sees the path, so that a missing, unreadable or foreign file each gets a
// message of its own.
void requireJetFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        throw DatabaseError(QStringLiteral("%1 does not exist").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (fileKindOf(file.read(20)) != FileKind::Jet)
        throw DatabaseError(QStringLiteral("%1 is not a Jet database file").arg(path));
}

MdbColumn *columnAt(MdbTableDef *table, unsigned int index)
{
    return static_cast<MdbColumn *>(g_ptr_array_index(table->columns, index));
}

} // namespace

// Keeps libmdb's types out of the header and owns the open file. As a finished member it is
// destroyed even when the constructor throws, so a file whose catalog cannot be read is still
// closed.
struct MdbJetSource::Handle
{
    MdbHandle *mdb = nullptr;
    ~Handle()
    {
        if (mdb)
            mdb_close(mdb);
    }
};

MdbJetSource::MdbJetSource(const QString &path)
    : handle_(std::make_unique<Handle>())
{
    requireJetFile(path);
    // Jet 3 text reaches us byte for byte (Latin-1 maps each byte to one
    // character) so that the room's GBK is decoded by the conversion, not
    // by the code page the file claims; Jet 4 text arrives as UTF-8.
    qputenv("MDB_JET3_CHARSET", "ISO-8859-1");
    // Both variables must be set before mdb_open, which sets up its character conversion from
    // them.
    qputenv("MDBICONV", "UTF-8");
    handle_->mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!handle_->mdb)
        throw DatabaseError(QStringLiteral("libmdb cannot open %1 as a Jet database").arg(path));
    // libmdb fills a bound buffer up to this size, so it must equal the size of the buffers that
    // read() allocates.
    mdb_set_bind_size(handle_->mdb, BindSize);
    // Makes libmdb write booleans as "1" and "0"; valueOf() tests for the '1'.
    mdb_set_boolean_fmt_numbers(handle_->mdb);
    if (!mdb_read_catalog(handle_->mdb, MDB_TABLE))
        throw DatabaseError(QStringLiteral("libmdb cannot read the table catalog of %1").arg(path));
}

MdbJetSource::~MdbJetSource() = default;

JetSource::Engine MdbJetSource::engine() const
{
    return handle_->mdb->f->jet_version == MDB_VER_JET3 ? Engine::Jet3 : Engine::Jet4;
}

QStringList MdbJetSource::tables()
{
    QStringList names;
    for (unsigned int i = 0; i < handle_->mdb->num_catalog; ++i) {
        const auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(handle_->mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && !mdb_is_system_table(const_cast<MdbCatalogEntry *>(entry)))
            names << QString::fromUtf8(entry->object_name);
    }
    return names;
}

QDateTime MdbJetSource::dateTimeOf(double days)
{
    // Truncation goes towards zero, so the fraction can be added forward on either side of the
    // epoch: -1.25 gives day -1 and 0.25, that is 1899-12-29 06:00:00. A fraction that rounds up
    // to 86400 seconds, such as that of 2.999999, is carried by addSecs into the next day,
    // 1900-01-02 00:00:00.
    const double whole = std::trunc(days);
    const qint64 seconds = std::llround(std::abs(days - whole) * 86400.0);
    const QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    return QDateTime(date, QTime(0, 0)).addSecs(seconds);
}

namespace {

// The value of a column of the row just fetched; text is what libmdb bound.
QVariant valueOf(MdbHandle *mdb, MdbColumn *column, const QByteArray &bound, int length, bool jet3,
                 const char *tableName)
{
    // A value that fills the buffer may have been cut by libmdb, so a length of 1048575 or more is
    // refused.
    if (size_t(length) >= BindSize - 1)
        throw DatabaseError(QStringLiteral("%1: a value of %2 is longer than %3 bytes")
                                .arg(QLatin1String(tableName), QString::fromUtf8(column->name))
                                .arg(BindSize));
    switch (column->col_type) {
    case MDB_TEXT:
    case MDB_MEMO: {
        // Undoes the Latin-1 step for Jet 3: the stored bytes B9 FA arrive as the UTF-8 bytes C2
        // B9 C3 BA, and toLatin1() gives B9 FA back.
        const QString text = QString::fromUtf8(bound.constData(), length);
        return jet3 ? QVariant(text.toLatin1()) : QVariant(text);
    }
    case MDB_DATETIME:
        // A date-time is stored as an 8-byte double; a shorter value is an empty one. The number
        // is read from libmdb's page buffer, which is valid only until the next fetch.
        if (column->cur_value_len < 8)
            return QVariant();
        return MdbJetSource::dateTimeOf(mdb_get_double(mdb->pg_buf, column->cur_value_start));
    case MDB_BOOL:
        return bound.startsWith('1');
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
        return length == 0 ? QVariant() : QVariant(QByteArray(bound.constData(), length).toLongLong());
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_MONEY:
    case MDB_NUMERIC:
        return length == 0 ? QVariant() : QVariant(QByteArray(bound.constData(), length).toDouble());
    default:
        return length == 0 ? QVariant() : QVariant(QString::fromUtf8(bound.constData(), length));
    }
}

} // namespace

JetSource::Table MdbJetSource::read(const QString &name)
{
    MdbHandle *mdb = handle_->mdb;
    QByteArray tableName = name.toUtf8();
    MdbTableDef *table = mdb_read_table_by_name(mdb, tableName.data(), MDB_TABLE);
    if (!table)
        throw DatabaseError(QStringLiteral("libmdb cannot read the table %1").arg(name));
    const auto freeTable = qScopeGuard([table] { mdb_free_tabledef(table); });
    mdb_read_columns(table);
    mdb_rewind_table(table);

    Table result;
    result.declaredRows = table->num_rows;
    // Both vectors get their full size here because libmdb keeps pointers into them until the last
    // fetch; growing them later would leave those pointers dangling. The buffers start as shared
    // copies, and the non-const data() below gives each column its own 1 MiB.
    std::vector<QByteArray> buffers(table->num_cols, QByteArray(BindSize, '\0'));
    std::vector<int> lengths(table->num_cols, 0);
    for (unsigned int c = 0; c < table->num_cols; ++c) {
        result.columns << QString::fromUtf8(columnAt(table, c)->name);
        // libmdb counts bound columns from 1, columnAt() from 0.
        mdb_bind_column(table, int(c) + 1, buffers[c].data(), &lengths[c]);
    }
    const bool jet3 = engine() == Engine::Jet3;
    while (mdb_fetch_row(table)) {
        QVariantList row;
        for (unsigned int c = 0; c < table->num_cols; ++c)
            row << valueOf(mdb, columnAt(table, c), buffers[c], lengths[c], jet3, tableName.constData());
        result.rows << row;
    }
    return result;
}
