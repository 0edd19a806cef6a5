// kpdb: makes and tends a room's database from the command line.
//
//   kpdb [--database F] init [--port N] [--room NAME] [--tables N] [--nopoint N]
//                            [--counts N] [--bonus N] [--autostart]
//   kpdb [--database F] admin NUMBER          (password on standard input)
//   kpdb [--database F] add-user NAME [--counts N]   (password on standard input)
//   kpdb [--database F] issue-cards COUNT POINTS
//   kpdb [--database F] show
//
// The database is the one info.ini of the working directory names ([DB]),
// kpdb.dat by default; --database names another SQLite file.

#include "common/RoomConfig.h"
#include "common/ServerSettings.h"
#include "data/AdminStore.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/PointsStore.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlRecord>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

const char *const Usage =
    "usage: kpdb [--database FILE] COMMAND ...\n"
    "  init [--port N] [--room NAME] [--tables N] [--nopoint N] [--counts N] [--bonus N] [--autostart]\n"
    "                          create a new database with this port's room row\n"
    "  admin NUMBER            set an administrator's password (001 to 005), read from standard input\n"
    "  add-user NAME [--counts N]  add a player account, password read from standard input\n"
    "  issue-cards COUNT POINTS    add COUNT new prepaid cards worth POINTS each and print them\n"
    "  show                    rooms, number of accounts, totals\n";

struct UsageError
{
    QString text;
};

class Arguments
{
public:
    explicit Arguments(QStringList list) : list_(std::move(list)) {}

    // Removes "--name VALUE" and returns VALUE.
    std::optional<QString> option(const QString &name)
    {
        const qsizetype at = list_.indexOf(name);
        if (at < 0)
            return std::nullopt;
        if (at + 1 >= list_.size())
            throw UsageError{name + QStringLiteral(" needs a value")};
        const QString value = list_.at(at + 1);
        list_.remove(at, 2);
        return value;
    }
    bool flag(const QString &name) { return list_.removeOne(name); }
    qint64 number(const QString &name, qint64 fallback, qint64 low, qint64 high)
    {
        const std::optional<QString> text = option(name);
        return text ? toNumber(*text, name, low, high) : fallback;
    }
    QString next(const char *what)
    {
        if (list_.isEmpty())
            throw UsageError{QStringLiteral("missing ") + QLatin1String(what)};
        return list_.takeFirst();
    }
    void finish() const
    {
        if (!list_.isEmpty())
            throw UsageError{QStringLiteral("unexpected argument ") + list_.first()};
    }
    static qint64 toNumber(const QString &text, const QString &what, qint64 low, qint64 high)
    {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (!ok || value < low || value > high)
            throw UsageError{QStringLiteral("%1 must be a whole number from %2 to %3").arg(what).arg(low).arg(high)};
        return value;
    }

private:
    QStringList list_;
};

QString readSecret()
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

void print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputs("\n", stdout);
}

QString randomText(const char *alphabet, int length)
{
    const QByteArray letters(alphabet);
    QString text;
    for (int i = 0; i < length; ++i)
        text += QLatin1Char(letters.at(QRandomGenerator::system()->bounded(letters.size())));
    return text;
}

int init(DatabaseConfig config, Arguments &args)
{
    ServerSettings settings;
    const qint64 port = args.number(QStringLiteral("--port"), RoomConfig::DefaultPort, 0, 65535);
    settings.PLAYROOM = args.option(QStringLiteral("--room")).value_or(QStringLiteral("梭哈"));
    settings.TABLES = qint32(args.number(QStringLiteral("--tables"), 5, 0, ServerSettings::MaxTables));
    settings.NOPOINT = QString::number(args.number(QStringLiteral("--nopoint"), 1, 0, 10));
    settings.COUNTS = QString::number(args.number(QStringLiteral("--counts"), 10, 0, 100));
    settings.BONUS = QString::number(args.number(QStringLiteral("--bonus"), 5, 0, 10));
    settings.SYS2 = args.flag(QStringLiteral("--autostart")) ? 1 : 0;
    args.finish();
    if (config.driver == DatabaseConfig::Driver::Sqlite) {
        if (QFile::exists(config.database))
            throw UsageError{config.database + QStringLiteral(" exists already; kpdb never overwrites a database")};
        QFile file(config.database);
        if (!file.open(QIODevice::WriteOnly))
            throw DatabaseError(QStringLiteral("Cannot create %1: %2").arg(config.database, file.errorString()));
    }
    Database database(config);
    Schema::create(database);
    QueryObject query(database, QStringLiteral("statement"));
    Schema::insertRoom(query, port, settings);
    print(QStringLiteral("created %1 with the room of port %2").arg(config.database).arg(port));
    return 0;
}

int admin(Database &database, Arguments &args)
{
    const QString number = args.next("administrator number");
    args.finish();
    const qint64 index = Arguments::toNumber(number, QStringLiteral("the administrator number"), 1, 5);
    const QString administrator = AdminStore::numbers().at(index - 1);
    const int id = AdminStore::idOf(administrator);
    const QString password = readSecret();
    QueryObject query(database, QStringLiteral("statement"));
    TransactionGuard transaction(database);
    query.execute(QStringLiteral("DELETE FROM USERREG WHERE ID = ?"), {id});
    query.execute(QStringLiteral("INSERT INTO USERREG (ID, CD) VALUES (?, ?)"), {id, password});
    transaction.commit();
    print(QStringLiteral("administrator %1 has a new password").arg(administrator));
    return 0;
}

int addUser(Database &database, Arguments &args)
{
    const QString name = args.next("account name");
    const qint64 counts = args.number(QStringLiteral("--counts"), 0, 0, PointsStore::MaxCounts);
    args.finish();
    const QString password = readSecret();
    QueryObject query(database, QStringLiteral("statement"));
    if (query.run(QStringLiteral("SELECT Name FROM USERDATA WHERE ") + Schema::caselessEquals("Name"), {name}))
        throw UsageError{QStringLiteral("the account %1 exists already").arg(name)};
    query.execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, Sex, Age, Email, Oicq, Tel, Handset)"
                                 " VALUES (?, ?, ?, '', '', '', '', '', '')"),
                  {name, password, counts});
    print(QStringLiteral("added %1 with %2 points").arg(name).arg(counts));
    return 0;
}

int issueCards(Database &database, Arguments &args)
{
    const qint64 count = Arguments::toNumber(args.next("card count"), QStringLiteral("COUNT"), 1, 100000);
    const qint64 points = Arguments::toNumber(args.next("points"), QStringLiteral("POINTS"), 1, PointsStore::MaxCounts);
    args.finish();
    QueryObject query(database, QStringLiteral("statement"));
    TransactionGuard transaction(database);
    QStringList printed;
    for (qint64 i = 0; i < count; ++i) {
        const QString card = randomText("0123456789", 16);
        const QString password = randomText("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789", 10);
        query.execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES (?, ?, ?, 0)"),
                      {card, password, points});
        printed << card + QLatin1Char(' ') + password;
    }
    transaction.commit();
    print(QStringLiteral("card number      password   (%1 points each)").arg(points));
    for (const QString &line : printed)
        print(line);
    return 0;
}

int show(Database &database, Arguments &args)
{
    args.finish();
    QueryObject query(database, QStringLiteral("statement"));
    for (const QSqlRecord &row : query.snapshot(QStringLiteral("SELECT * FROM SYSINI ORDER BY PORT"))) {
        print(QStringLiteral("room %1 on port %2: %3 tables, %4 without points, level %5, house %6%, switches %7 %8 %9 %10")
                  .arg(row.value(QStringLiteral("PLAYROOM")).toString(), row.value(QStringLiteral("PORT")).toString(),
                       row.value(QStringLiteral("TABLES")).toString(), row.value(QStringLiteral("NOPOINT")).toString(),
                       row.value(QStringLiteral("COUNTS")).toString(), row.value(QStringLiteral("BONUS")).toString(),
                       row.value(QStringLiteral("SYS1")).toString(), row.value(QStringLiteral("SYS2")).toString(),
                       row.value(QStringLiteral("SYS3")).toString())
                  .arg(row.value(QStringLiteral("SYS4")).toString()));
    }
    // Sums of no rows are NULL; both backends count new cards the same way.
    query.run(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(Counts), 0), COALESCE(SUM(Bonus), 0) FROM USERDATA"));
    print(QStringLiteral("%1 accounts, %2 points, %3 house points").arg(query.text(0), query.text(1), query.text(2)));
    query.run(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN MARKER = 0 THEN 1 ELSE 0 END), 0) FROM APPEND"));
    print(QStringLiteral("%1 cards, %2 of them new").arg(query.text(0), query.text(1)));
    return 0;
}

int run(Arguments &args)
{
    DatabaseConfig config = RoomConfig::load().database;
    if (const std::optional<QString> file = args.option(QStringLiteral("--database"))) {
        config.driver = DatabaseConfig::Driver::Sqlite;
        config.database = *file;
    }
    const QString command = args.next("command");
    if (command == QLatin1String("init"))
        return init(config, args);
    Database database(config);
    if (command == QLatin1String("admin"))
        return admin(database, args);
    if (command == QLatin1String("add-user"))
        return addUser(database, args);
    if (command == QLatin1String("issue-cards"))
        return issueCards(database, args);
    if (command == QLatin1String("show"))
        return show(database, args);
    throw UsageError{QStringLiteral("unknown command ") + command};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Arguments args(QCoreApplication::arguments().mid(1));
    try {
        return run(args);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "kpdb: %s\n%s", error.text.toLocal8Bit().constData(), Usage);
        return 2;
    } catch (const DatabaseError &error) {
        std::fprintf(stderr, "kpdb: %s\n", error.text().toLocal8Bit().constData());
        return 1;
    }
}
