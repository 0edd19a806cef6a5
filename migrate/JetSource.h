#pragma once
// The rows of an existing room's Jet database file, as a reader of such
// files gives them. The libmdb reader (MdbJetSource) is one; a test can feed
// the conversion with a reader of its own.

#include <QList>
#include <QStringList>
#include <QVariant>

class JetSource
{
public:
    enum class Engine { Jet3, Jet4 };

    struct Table
    {
        QStringList columns;
        // Values in the order of the columns: text as QByteArray (Jet 3: the
        // bytes of the file's code page) or QString (Jet 4), whole numbers
        // as qint64, other numbers as double, booleans as bool, date-times
        // as QDateTime, and empty values as a null QVariant.
        QList<QVariantList> rows;
        // The number of rows the file's table definition gives.
        qint64 declaredRows = 0;
    };

    virtual ~JetSource() = default;
    virtual Engine engine() const = 0;
    // The user tables of the file.
    virtual QStringList tables() = 0;
    virtual Table read(const QString &table) = 0;
};
