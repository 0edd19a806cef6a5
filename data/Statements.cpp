/*
 * Turns a backend and a name into a resource path, and the file there into a list of SQL texts.
 * Lookups through all() and one() share one process-wide table filled by load(), while has() and
 * names() look at the resources directly and read no file.
 */
#include "data/Statements.h"

#include "data/DatabaseError.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>

namespace {

QString directory(Database::Dialect dialect)
{
    switch (dialect) {
    case Database::Dialect::Sqlite:
        return QStringLiteral(":/sql/sqlite/");
    case Database::Dialect::Postgres:
        return QStringLiteral(":/sql/postgres/");
    case Database::Dialect::Other:
        break;
    }
    return QStringLiteral(":/sql/other/");
}

QStringList parse(const QString &file)
{
    QStringList statements;
    QString current;
    for (const QString &line : file.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Skipped inside a statement too, so a comment line or blank line in its middle does not
        // end it. A "--" further along a line stays in the text.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("--")))
            continue;
        if (!current.isEmpty())
            current += QLatin1Char('\n');
        current += line;
        // Only a ';' that ends a line closes a statement: the lines "A;" and "B" give "A" and "B",
        // while "A; B" on one line stays a single text.
        if (trimmed.endsWith(QLatin1Char(';'))) {
            current.chop(1);
            statements << current.trimmed();
            current.clear();
        }
    }
    // The last statement may lack its ';'.
    if (!current.trimmed().isEmpty())
        statements << current.trimmed();
    return statements;
}

// Each file is read once; the texts stay the same for the program's life,
// so a kept prepared statement is found again by its text.
QStringList load(const QString &path)
{
    static QMutex mutex;
    static QHash<QString, QStringList> loaded;
    // Held while the file is read as well, so two threads asking for the same path cannot both
    // fill the table, and the list is copied out before the lock is released.
    const QMutexLocker lock(&mutex);
    if (const auto found = loaded.constFind(path); found != loaded.constEnd())
        return *found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DatabaseError(QStringLiteral("The statement %1 is missing from this program").arg(path));
    return *loaded.insert(path, parse(QString::fromUtf8(file.readAll())));
}

} // namespace

namespace Statements {

QStringList all(Database::Dialect dialect, const QString &name)
{
    return load(directory(dialect) + name + QStringLiteral(".sql"));
}

QString one(Database::Dialect dialect, const QString &name)
{
    const QStringList statements = all(dialect, name);
    if (statements.size() != 1)
        throw DatabaseError(QStringLiteral("The statement %1 of this program is not one statement").arg(name));
    return statements.first();
}

bool has(Database::Dialect dialect, const QString &name)
{
    return QFile::exists(directory(dialect) + name + QStringLiteral(".sql"));
}

QStringList names(Database::Dialect dialect)
{
    QStringList list;
    // Cutting the four characters of ".sql" turns "begin.sql" into "begin", the form that all()
    // and has() take.
    for (const QString &file : QDir(directory(dialect)).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name))
        list << file.chopped(4);
    return list;
}

} // namespace Statements
