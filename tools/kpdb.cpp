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
#include "data/AccountStore.h"
#include "data/AdminStore.h"
#include "data/CardStore.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

const char *const Usage =
    "usage: kpdb [--database FILE] COMMAND ...\n"
    "  init [--port N] [--room NAME] [--tables N] [--nopoint N] [--counts N] [--bonus N] [--autostart]\n"
    "                          create the tables a database lacks and add this port's room row\n"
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
    // A new SQLite file is made empty first: the server never creates one.
    if (config.driver == DatabaseConfig::Driver::Sqlite && !QFile::exists(config.database)) {
        QFile file(config.database);
        if (!file.open(QIODevice::WriteOnly))
            throw DatabaseError(QStringLiteral("Cannot create %1: %2").arg(config.database, file.errorString()));
    }
    Database database(config);
    Schema::createMissing(database);
    QueryObject query(database, QStringLiteral("statement"));
    RoomStore rooms(query);
    inTransaction(database, [&](TransactionGuard &) {
        if (rooms.exists(port))
            throw UsageError{QStringLiteral("%1 holds the room of port %2 already; kpdb never overwrites a room")
                                 .arg(config.database)
                                 .arg(port)};
        return rooms.insert(port, settings);
    });
    print(QStringLiteral("%1 holds the room of port %2").arg(config.database).arg(port));
    return 0;
}

int admin(Database &database, Arguments &args)
{
    const QString number = args.next("administrator number");
    args.finish();
    const qint64 index = Arguments::toNumber(number, QStringLiteral("the administrator number"), 1, 5);
    const QString administrator = AdminStore::numbers().at(index - 1);
    const QString password = readSecret();
    QueryObject query(database, QStringLiteral("statement"));
    AdminStore(query).setPassword(administrator, password);
    print(QStringLiteral("administrator %1 has a new password").arg(administrator));
    return 0;
}

int addUser(Database &database, Arguments &args)
{
    const QString name = args.next("account name");
    const qint64 counts = args.number(QStringLiteral("--counts"), 0, 0, AccountStore::MaxCounts);
    args.finish();
    const QString password = readSecret();
    QueryObject query(database, QStringLiteral("statement"));
    AccountStore accounts(query);
    if (accounts.exists(name))
        throw UsageError{QStringLiteral("the account %1 exists already").arg(name)};
    accounts.create(name, password, Profile{}, counts);
    print(QStringLiteral("added %1 with %2 points").arg(name).arg(counts));
    return 0;
}

int issueCards(Database &database, Arguments &args)
{
    const qint64 count = Arguments::toNumber(args.next("card count"), QStringLiteral("COUNT"), 1, 100000);
    const qint64 points = Arguments::toNumber(args.next("points"), QStringLiteral("POINTS"), 1, AccountStore::MaxCounts);
    args.finish();
    QueryObject query(database, QStringLiteral("statement"));
    CardStore cards(query);
    TransactionGuard transaction(database);
    QStringList printed;
    for (qint64 i = 0; i < count; ++i) {
        const QString card = randomText("0123456789", 16);
        const QString password = randomText("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789", 10);
        cards.issue(card, password, points);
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
    for (const RoomStore::Room &room : RoomStore(query).all()) {
        const ServerSettings &row = room.settings;
        print(QStringLiteral("room %1 on port %2: %3 tables, %4 without points, level %5, house %6%, switches %7 %8 %9 %10")
                  .arg(row.PLAYROOM)
                  .arg(room.port)
                  .arg(row.TABLES)
                  .arg(row.NOPOINT, row.COUNTS, row.BONUS)
                  .arg(row.SYS1)
                  .arg(row.SYS2)
                  .arg(row.SYS3)
                  .arg(row.SYS4));
    }
    // A sum over no accounts is empty; kpdb shows it as 0.
    const AccountStore::Totals totals = AccountStore(query).totals();
    const auto orZero = [](const QString &text) { return text.isEmpty() ? QStringLiteral("0") : text; };
    print(QStringLiteral("%1 accounts, %2 points, %3 house points")
              .arg(totals.accounts, orZero(totals.counts), orZero(totals.bonus)));
    const CardStore::Totals cards = CardStore(query).totals();
    print(QStringLiteral("%1 cards, %2 of them new").arg(cards.cards, cards.unused));
    return 0;
}

int run(Arguments &args)
{
    const RoomConfig room = RoomConfig::load();
    for (const QString &error : room.configErrors)
        std::fprintf(stderr, "kpdb: %s\n", error.toLocal8Bit().constData());
    DatabaseConfig config = room.database;
    if (const std::optional<QString> file = args.option(QStringLiteral("--database"))) {
        config.driver = DatabaseConfig::Driver::Sqlite;
        config.database = *file;
        config.refusal.clear();
    }
    // The tool is no room: it may wait for a room's lock or a long statement.
    config.statementWait = std::chrono::seconds(30);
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
