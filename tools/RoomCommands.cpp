// The room's own rows: the database made, the SYSINI row of a port, the
// administrators' passwords, prepaid cards, and the read-only listings.

#include "tools/Commands.h"

#include "common/Gbk.h"
#include "common/ServerSettings.h"
#include "data/AdminStore.h"
#include "data/Database.h"
#include "data/ListingStore.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"
#include "operations/AccountOperations.h"
#include "operations/SettingsOperations.h"
#include "tools/Secret.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// Longest administrator password that the console's fields can take.
constexpr int AdminPasswordBytes = 20;

QString describe(const DatabaseConfig &config)
{
    switch (config.driver) {
    case DatabaseConfig::Driver::Sqlite:
        return QStringLiteral("the SQLite file %1").arg(QFileInfo(config.database).absoluteFilePath());
    case DatabaseConfig::Driver::Postgres:
        return QStringLiteral("the PostgreSQL database %1 on %2:%3")
            .arg(config.database, config.host.isEmpty() ? QStringLiteral("localhost") : config.host)
            .arg(config.port > 0 ? config.port : 5432);
    case DatabaseConfig::Driver::Odbc:
        break;
    }
    return QStringLiteral("the ODBC connection of info.ini");
}

// The port of the new room's row: --port, else info.ini's (2301 when it has
// none). A port no room can listen on is refused rather than stored.
std::pair<qint64, QString> initPort(const Invocation &invocation)
{
    if (invocation.isSet(QStringLiteral("port")))
        return {invocation.number(QStringLiteral("port"), 0, 0, 65535), QStringLiteral("--port")};
    const qint64 port = invocation.room().port;
    if (port < 0 || port > 65535)
        throw Failure{QStringLiteral("info.ini names the port %1, on which no room can listen; give --port").arg(port)};
    return {port, QStringLiteral("info.ini")};
}

void init(Invocation &invocation)
{
    ServerSettings settings;
    const auto [port, portSource] = initPort(invocation);
    settings.PLAYROOM = invocation.value(QStringLiteral("room")).value_or(QStringLiteral("梭哈"));
    settings.TABLES = qint32(invocation.number(QStringLiteral("tables"), 5, 0, ServerSettings::MaxTables));
    settings.NOPOINT = qint32(invocation.number(QStringLiteral("nopoint"), 1, 0, 10));
    settings.COUNTS = qint32(invocation.number(QStringLiteral("counts"), 10, 0, 100));
    settings.BONUS = qint32(invocation.number(QStringLiteral("bonus"), 5, 0, 10));
    settings.SYS2 = invocation.isSet(QStringLiteral("autostart")) ? 1 : 0;
    Texts::gbk(settings.PLAYROOM, QStringLiteral("the room's name"));
    const DatabaseConfig &config = invocation.room().database;
    createMissingSqliteFile(config);
    // The tables that are missing are made; a database that holds other
    // rooms gains this one, and a room that is there already is never
    // overwritten.
    Database &database = invocation.database();
    Schema::createMissing(database);
    QueryObject query(database, QStringLiteral("Query"));
    RoomStore rooms(query);
    inTransaction(database, [&](TransactionGuard &) {
        if (rooms.exists(port))
            throw Failure{describe(config) + QStringLiteral(" holds the room of port %1 already; kpdb never overwrites"
                                                            " a room")
                                                 .arg(port)};
        const int inserted = rooms.insert(port, settings);
        // A new room keeps the audit of operator changes; the room stays
        // unmade when its info.ini cannot say so.
        const QString unwritten = RoomConfig::turnAuditOn(
            invocation.room().iniPath, QStringLiteral("[SYS]\nPORT=%1\n\n").arg(port).toUtf8());
        if (!unwritten.isEmpty())
            throw Failure{unwritten + QStringLiteral("; the room was not added")};
        return inserted;
    });
    print(QStringLiteral("added the room of port %1 (from %2) to %3").arg(port).arg(portSource, describe(config)));
}

void admin(Invocation &invocation)
{
    const qint64 index = wholeNumber(invocation.argument(0), QStringLiteral("the administrator number"), 1, 5);
    const QString number = AdminStore::numbers().at(index - 1);
    const QString password = Secret::read(QStringLiteral("New password of administrator %1").arg(number));
    if (Texts::gbk(password, QStringLiteral("the password")).size() > AdminPasswordBytes)
        throw Failure{QStringLiteral("the password is longer than the console's %1 bytes; nothing was changed")
                          .arg(AdminPasswordBytes)};
    QueryObject query(invocation.database(), QStringLiteral("Query"));
    SettingsOperations::setPassword(query, kpdbActor(invocation), number, password);
    print(QStringLiteral("administrator %1 has a new password").arg(number));
}

QByteArray randomText(const char *alphabet, int length)
{
    const QByteArray letters(alphabet);
    QByteArray text;
    for (int i = 0; i < length; ++i)
        text += letters.at(QRandomGenerator::system()->bounded(int(letters.size())));
    return text;
}

void issueCards(Invocation &invocation)
{
    const qint64 count = wholeNumber(invocation.argument(0), QStringLiteral("COUNT"), 1, 100000);
    const qint64 points = wholeNumber(invocation.argument(1), QStringLiteral("POINTS"), 1, 2147483647);
    QueryObject query(invocation.database(), QStringLiteral("Query"));
    const QList<AccountOperations::NewCard> issued =
        AccountOperations::issueCards(query, kpdbActor(invocation), count, points, [] {
            return AccountOperations::NewCard{
                randomText("0123456789", 16),
                randomText("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789", 10)};
        });
    print(QStringLiteral("card number      password   (%1 points each)").arg(points));
    for (const AccountOperations::NewCard &card : issued)
        print(QString::fromLatin1(card.cardId + ' ' + card.password));
}

void printRooms(QueryObject &query)
{
    for (const ListingStore::Room &room : ListingStore::rooms(query))
        print(QStringLiteral("room %1 on port %2: %3 tables, %4 without points, level %5, house %6%, switches %7 %8 %9 %10")
                  .arg(room.name, room.port, room.tables, room.nopoint, room.counts, room.bonus, room.sys1,
                       room.sys2, room.sys3)
                  .arg(room.sys4));
}

void listRooms(Invocation &invocation)
{
    QueryObject query(invocation.database(), QStringLiteral("Query"));
    printRooms(query);
}

void show(Invocation &invocation)
{
    QueryObject query(invocation.database(), QStringLiteral("Query"));
    printRooms(query);
    const ListingStore::Totals totals = ListingStore::totals(query);
    print(QStringLiteral("%1 accounts, %2 points, %3 house points").arg(totals.accounts, totals.counts, totals.bonus));
    print(QStringLiteral("%1 cards, %2 of them new").arg(totals.cards, totals.newCards));
}

void listCards(Invocation &invocation)
{
    QueryObject query(invocation.database(), QStringLiteral("Query"));
    print(QStringLiteral("CARDID\tNUMBER\tMARKER\tTIMEIN"));
    for (const ListingStore::Card &card : ListingStore::cards(query, invocation.isSet(QStringLiteral("unused"))))
        print(QStringList{card.cardId, card.number, card.marker, card.timeIn}.join(QLatin1Char('\t')));
}

void listLog(Invocation &invocation)
{
    QueryObject query(invocation.database(), QStringLiteral("Query"));
    const QStringList columns = ListingStore::logColumns();
    print(columns.join(QLatin1Char('\t')));
    for (const QSqlRecord &row : ListingStore::log(query)) {
        QStringList fields;
        for (const QString &column : columns)
            fields << row.value(column).toString();
        print(fields.join(QLatin1Char('\t')));
    }
}

QCommandLineOption valued(const char *name, const char *description, const char *value = "N")
{
    return {QLatin1String(name), QString::fromUtf8(description), QLatin1String(value)};
}

} // namespace

void createMissingSqliteFile(const DatabaseConfig &config)
{
    if (config.driver != DatabaseConfig::Driver::Sqlite || QFile::exists(config.database))
        return;
    QFile file(config.database);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure{QStringLiteral("cannot create %1: %2").arg(config.database, file.errorString())};
}

std::vector<Command> roomCommands()
{
    return {
        {QStringLiteral("init"),
         QStringLiteral("Create the tables a database lacks and add the room row of one port."),
         {},
         {valued("port", "The room's port (default: [SYS] PORT of info.ini, else 2301)."),
          valued("room", "The room's name (default 梭哈).", "NAME"),
          valued("tables", "Number of tables, 0 to 5 (default 5)."),
          valued("nopoint", "Tables 1 to N count no points, 0 to 10 (default 1)."),
          valued("counts", "The room's point level, 0 to 100 (default 10)."),
          valued("bonus", "House percentage of a gain, 0 to 10 (default 5)."),
          {QStringLiteral("autostart"), QStringLiteral("Start listening when the server starts.")}},
         init},
        {QStringLiteral("admin"),
         QStringLiteral("Set an administrator's password (asked, or read from standard input)."),
         {{QStringLiteral("NUMBER"), QStringLiteral("The administrator, 001 to 005.")}},
         {},
         admin},
        {QStringLiteral("issue-cards"),
         QStringLiteral("Add new prepaid cards and print their numbers and passwords."),
         {{QStringLiteral("COUNT"), QStringLiteral("How many cards.")},
          {QStringLiteral("POINTS"), QStringLiteral("Points each card is worth.")}},
         {},
         issueCards},
        {QStringLiteral("cards"),
         QStringLiteral("List the prepaid cards (without their passwords)."),
         {},
         {{QStringLiteral("unused"), QStringLiteral("Only the cards not used yet.")}},
         listCards},
        {QStringLiteral("log"), QStringLiteral("List the operator log (SYSLOG)."), {}, {}, listLog},
        {QStringLiteral("rooms"), QStringLiteral("List the rooms (SYSINI rows)."), {}, {}, listRooms},
        {QStringLiteral("show"), QStringLiteral("The rooms, the number of accounts and cards, the totals."), {}, {}, show},
    };
}
