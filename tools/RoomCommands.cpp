// The room's own rows: the database made, the SYSINI row of a port, the
// administrators' passwords, prepaid cards, and the read-only listings.

#include "tools/Commands.h"

#include "common/Gbk.h"
#include "common/ServerSettings.h"
#include "operations/Listings.h"
#include "operations/AccountOperations.h"
#include "operations/SettingsOperations.h"
#include "tools/Secret.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using SettingsOperations::Range;

// Longest administrator password that the console's fields can take.
constexpr int AdminPasswordBytes = 20;
// A new room may have every table count points (NOPOINT 0), which the
// settings tab, whose range starts at 1, cannot set; no room has more
// no-point tables than tables.
constexpr Range NewRoomNoPointRange{0, ServerSettings::MaxTables};
// More cards than this at once are asked for.
constexpr qint64 CardsWithoutAsking = 100;

// A parameter of a room's SYSINI row as kpdb names it in "set" and in the
// listing of rooms: its range and, where the settings tab shows it, the
// tab's label. A parameter is held as one that may be NULL or as a number.
struct Parameter
{
    // What the operator types after "set", and also the column's label in the listing of rooms, so
    // a change here changes the keys of the --json output too.
    const char *name;
    const char *description;
    // UTF-8, or null for a parameter the settings tab does not show; null makes set() refuse a
    // value in English only.
    const char *label;
    // Both ends belong to the range.
    Range range;
    // Exactly one of nullable and number is set in each row of the table. valueOf() and store()
    // test nullable first and follow number without a test, so a row with neither would
    // dereference a null member pointer.
    ServerSettings::Parameter ServerSettings::*nullable = nullptr;
    qint32 ServerSettings::*number = nullptr;

    // Brings both kinds to the one type that may be empty, so that listing, checking and printing
    // need not know how a parameter is held.
    ServerSettings::Parameter valueOf(const ServerSettings &row) const
    {
        return nullable ? row.*nullable : ServerSettings::Parameter(row.*number);
    }
    // As kpdb prints it: the number, or empty for NULL.
    QString of(const ServerSettings &row) const { return ServerSettings::text(valueOf(row)); }
    // A number parameter is never none: its stored value is a number.
    void store(ServerSettings &row, const ServerSettings::Parameter &value) const
    {
        if (nullable)
            row.*nullable = value;
        else
            row.*number = value.value_or(0);
    }
};

// The one list behind "set", its help text and the columns of the room listing; its order is the
// order of all three. It is built once and lives until the program ends, which is why
// parameterNamed() can hand out a reference into it.
const std::vector<Parameter> &parameters()
{
    static const std::vector<Parameter> table{
        {"tables", "number of tables", nullptr, SettingsOperations::TablesRange, nullptr, &ServerSettings::TABLES},
        {"nopoint", "tables 1 to N count no points", SettingsOperations::NoPointLabel, SettingsOperations::NoPointRange,
         &ServerSettings::NOPOINT},
        {"counts", "the point level", SettingsOperations::CountsLabel, SettingsOperations::CountsRange, &ServerSettings::COUNTS},
        {"bonus", "house percentage of a gain", SettingsOperations::BonusLabel, SettingsOperations::BonusRange, &ServerSettings::BONUS},
        {"boot", "run the room when the system starts (stored only)", nullptr, SettingsOperations::SwitchRange,
         nullptr, &ServerSettings::SYS1},
        {"autostart", "start listening when the server starts", nullptr, SettingsOperations::SwitchRange, nullptr,
         &ServerSettings::SYS2},
        {"autohide", "hide the window after the start", nullptr, SettingsOperations::SwitchRange, nullptr,
         &ServerSettings::SYS3},
        {"autolock", "lock the console when the window hides", nullptr, SettingsOperations::SwitchRange, nullptr,
         &ServerSettings::SYS4},
    };
    return table;
}

// The match is exact, case included: "bonus" is found, "Bonus" is not. The names are gathered on
// the way, so that after a full pass without a match the error can list them all.
const Parameter &parameterNamed(const QString &name)
{
    QStringList names;
    for (const Parameter &parameter : parameters()) {
        if (name == QLatin1String(parameter.name))
            return parameter;
        names << QLatin1String(parameter.name);
    }
    throw UsageError{QStringLiteral("there is no room parameter \"%1\"; there are %2").arg(name, names.join(QStringLiteral(", ")))};
}

// An option's value within a parameter's range, else the default.
qint64 optionIn(const Invocation &invocation, const char *option, qint64 fallback, Range range)
{
    // The bounds apply to a value the operator gave; the fallback is passed in by the caller, who
    // has to choose one that suits the range.
    return invocation.number(QLatin1String(option), fallback, range.minimum, range.maximum);
}

// Names the database in init's messages. The path of an SQLite file is made absolute, so the
// message tells which file was meant whatever the working directory.
QString describe(const DatabaseConfig &config)
{
    switch (config.driver) {
    case DatabaseConfig::Driver::Sqlite:
        return QStringLiteral("the SQLite file %1").arg(QFileInfo(config.database).absoluteFilePath());
    case DatabaseConfig::Driver::Postgres:
        // Shows the defaults in the place of missing settings: an empty host reads as localhost, a
        // port of 0 or less as 5432. Database and host are filled in by one arg() call, so a
        // percent sign in the first is not taken for a place marker.
        return QStringLiteral("the PostgreSQL database %1 on %2:%3")
            .arg(config.database, config.host.isEmpty() ? QStringLiteral("localhost") : config.host)
            .arg(config.port > 0 ? config.port : 5432);
    case DatabaseConfig::Driver::Odbc:
        break;
    }
    // ODBC arrives here by its break; the text shows none of the connection's settings.
    return QStringLiteral("the ODBC connection of info.ini");
}

// The port of the room's row: --port, else info.ini's (2301 when it has
// none). A port no room can listen on is refused rather than stored.
std::pair<qint64, QString> portOf(const Invocation &invocation)
{
    // The second half of the pair says where the port came from, for init's closing message; set()
    // uses the port alone. The fallback 0 is not reached here, as the option is known to be set.
    if (invocation.isSet(QStringLiteral("port")))
        return {invocation.number(QStringLiteral("port"), 0, 0, 65535), QStringLiteral("--port")};
    const qint64 port = invocation.room().port;
    // --port is held to its range by number(); the port of info.ini is tested here. 0 and 65535
    // pass, 65536 is refused. The error is a Failure, not a UsageError, because the command line
    // itself was in order.
    if (port < 0 || port > 65535)
        throw Failure{QStringLiteral("info.ini names the port %1, on which no room can listen; give --port").arg(port)};
    return {port, QStringLiteral("info.ini")};
}

// Everything the operator gave is checked before anything is made: port, ranges, name, then the
// row as a whole. Only after that come the SQLite file, the opened database and the new row, so a
// refused command line creates no database file.
void init(Invocation &invocation)
{
    ServerSettings settings;
    const auto [port, portSource] = portOf(invocation);
    settings.PLAYROOM = invocation.value(QStringLiteral("room")).value_or(QStringLiteral("梭哈"));
    // The cast to 32 bits loses nothing, since the value was held to a small range first; the same
    // goes for the three below.
    settings.TABLES = qint32(optionIn(invocation, "tables", 5, SettingsOperations::TablesRange));
    settings.NOPOINT = qint32(optionIn(invocation, "nopoint", 1, NewRoomNoPointRange));
    settings.COUNTS = qint32(optionIn(invocation, "counts", 10, SettingsOperations::CountsRange));
    settings.BONUS = qint32(optionIn(invocation, "bonus", 5, SettingsOperations::BonusRange));
    // Of the four switches only this one has an option here; the others keep the values a new
    // ServerSettings starts with.
    settings.SYS2 = invocation.isSet(QStringLiteral("autostart")) ? 1 : 0;
    // Called for its check alone, and the bytes are dropped: a name that GBK cannot hold ends the
    // command with a Failure.
    Texts::gbk(settings.PLAYROOM, QStringLiteral("the room's name"));
    // The options were checked one by one, each against its own range; this asks for a fault in
    // the finished row.
    if (const auto fault = settings.fault())
        throw Failure{fault->text() + QStringLiteral("; the room was not added")};
    const DatabaseConfig &config = invocation.room().database;
    createMissingSqliteFile(invocation);
    // The tables that are missing are made; a database that holds other
    // rooms gains this one, and a room that is there already is never
    // overwritten.
    const bool added = SettingsOperations::addRoom(invocation.desk(), port, settings, [&] {
        // A new room keeps the audit of operator changes; the room stays
        // unmade when its info.ini cannot say so.
        const QString unwritten = RoomConfig::turnAuditOn(
            invocation.room().iniPath, QStringLiteral("[SYS]\nPORT=%1\n\n").arg(port).toUtf8());
        // An empty text means success. The callback returns nothing, so throwing is its way to
        // stop addRoom().
        if (!unwritten.isEmpty())
            throw Failure{unwritten + QStringLiteral("; the room was not added")};
    });
    if (!added)
        throw Failure{describe(config)
                      + QStringLiteral(" holds the room of port %1 already; kpdb never overwrites a room").arg(port)};
    print(QStringLiteral("added the room of port %1 (from %2) to %3").arg(port).arg(portSource, describe(config)));
}

void admin(Invocation &invocation)
{
    // The number is 1-based and the list 0-based: 3 takes the entry at index 2. The range 1 to 5
    // keeps at() inside the list only as long as administrators() has at least five entries.
    const qint64 index = wholeNumber(invocation.argument(0), QStringLiteral("the administrator number"), 1, 5);
    const QString number = SettingsOperations::administrators().at(index - 1);
    // Read here instead of taken as an argument, so the password does not show in the process list
    // or the shell's history. It is also checked before desk() opens the database.
    const QString password = Secret::read(QStringLiteral("New password of administrator %1").arg(number));
    // The limit counts GBK bytes, not characters: a Chinese character takes two, so ten of them
    // fill the 20 bytes and an eleventh is refused.
    if (Texts::gbk(password, QStringLiteral("the password")).size() > AdminPasswordBytes)
        throw Failure{QStringLiteral("the password is longer than the console's %1 bytes; nothing was changed")
                          .arg(AdminPasswordBytes)};
    OperatorDesk &desk = invocation.desk();
    SettingsOperations::setPassword(desk, kpdbActor(invocation), number, password);
    print(QStringLiteral("administrator %1 has a new password").arg(number));
}

// Draws from the operating system's random source, as its results serve as card numbers and
// passwords; a seeded generator would make them predictable. The alphabet must not be empty.
QByteArray randomText(const char *alphabet, int length)
{
    const QByteArray letters(alphabet);
    QByteArray text;
    // bounded() excludes its upper limit, so the index stays within the letters, and each is
    // equally likely.
    for (int i = 0; i < length; ++i)
        text += letters.at(QRandomGenerator::system()->bounded(int(letters.size())));
    return text;
}

// Both arguments are checked and a large issue is confirmed before desk() opens the database, so a
// refusal there changes nothing.
void issueCards(Invocation &invocation)
{
    const qint64 count = wholeNumber(invocation.argument(0), QStringLiteral("COUNT"), 1, 100000);
    const qint64 points = amount(invocation.argument(1), QStringLiteral("POINTS"));
    // 100 cards go through without a question, 101 ask. The product is 64-bit and cannot overflow:
    // 100000 cards of 2147483647 points make 214748364700000.
    if (count > CardsWithoutAsking)
        invocation.confirm(QStringLiteral("%1 cards of %2 points are %3 points in all").arg(count).arg(points).arg(count * points),
                           QStringLiteral("Issue them?"));
    OperatorDesk &desk = invocation.desk();
    const QList<AccountOperations::NewCard> issued =
        AccountOperations::issueCards(desk, kpdbActor(invocation), count, points, [] {
            // 16 digits, then 10 characters from an alphabet without I, O, l, 0 and 1, which are
            // easily misread on a printed card.
            return AccountOperations::NewCard{
                randomText("0123456789", 16),
                randomText("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789", 10)};
        });
    // Printed only once issueCards() has returned, so no card appears that was not issued. The
    // list of cards leaves passwords out, so this output is where the operator gets them. The
    // heading's gap puts "password" at column 17, behind 16 digits and a space.
    print(QStringLiteral("card number      password   (%1 points each)").arg(points));
    for (const AccountOperations::NewCard &card : issued)
        print(QString::fromLatin1(card.cardId + ' ' + card.password));
}

// Shared by listRooms() and show(). Columns and cells are both made by walking parameters(), so
// they stay in step when a parameter is added to the table.
Listing roomListing(OperatorDesk &desk)
{
    Listing listing{{{QStringLiteral("port"), true}, {QStringLiteral("name")}}, {}};
    for (const Parameter &parameter : parameters())
        listing.columns.push_back({QLatin1String(parameter.name), true});
    for (const Listings::Room &room : Listings::rooms(desk)) {
        QStringList row{QString::number(room.port), room.settings.PLAYROOM};
        // A NULL parameter gives an empty field, never a skipped one, as a shorter row would shift
        // the values behind it under the wrong labels.
        for (const Parameter &parameter : parameters())
            row << parameter.of(room.settings);
        listing.rows << row;
    }
    return listing;
}

void listRooms(Invocation &invocation)
{
    OperatorDesk &desk = invocation.desk();
    print(invocation, roomListing(desk));
}

void show(Invocation &invocation)
{
    OperatorDesk &desk = invocation.desk();
    const Listing rooms = roomListing(desk);
    // Read before the first print, so that a failure here leaves no half-finished output after the
    // rooms.
    const Listings::Totals totals = Listings::totals(desk);
    print(invocation, rooms);
    // The totals come as text and go in with a single arg() call, which fills all three markers at
    // once.
    print(QStringLiteral("%1 accounts, %2 points, %3 house points").arg(totals.accounts, totals.counts, totals.bonus));
    print(QStringLiteral("%1 cards, %2 of them new").arg(totals.cards, totals.newCards));
}

void listCards(Invocation &invocation)
{
    OperatorDesk &desk = invocation.desk();
    Listing listing{{{QStringLiteral("card")}, {QStringLiteral("points"), true}, {QStringLiteral("state")},
                     {QStringLiteral("used at")}},
                    {}};
    // Only a card whose MARKER is 0 can be loaded.
    for (const Listings::Card &card : Listings::cards(desk, invocation.isSet(QStringLiteral("unused"))))
        listing.rows << QStringList{card.cardId, card.number,
                                    card.marker == QLatin1String("0") ? QStringLiteral("new") : QStringLiteral("used"),
                                    card.timeIn};
    print(invocation, listing);
}

void listLog(Invocation &invocation)
{
    OperatorDesk &desk = invocation.desk();
    Listing listing{{{QStringLiteral("time")}, {QStringLiteral("administrator")}, {QStringLiteral("entry")}}, {}};
    // fields() has to give its values in the order of the three columns above.
    for (const Listings::LogEntry &entry : Listings::log(desk))
        listing.rows << entry.fields();
    print(invocation, listing);
}

void listAdmins(Invocation &invocation)
{
    OperatorDesk &desk = invocation.desk();
    Listing listing{{{QStringLiteral("administrator")}}, {}};
    for (const QString &number : SettingsOperations::administratorsWithPassword(desk))
        listing.rows << QStringList{number};
    print(invocation, listing);
}

// The named cards, or with --all every new one, marked used in one
// transaction: a card that is not there or no longer new refuses them all.
void voidCards(Invocation &invocation)
{
    const QStringList named = invocation.arguments(0);
    const bool all = invocation.isSet(QStringLiteral("all"));
    // True for both wrong uses: --all with card numbers (true == true) and neither of them (false
    // == false). Exactly one of the two gets past.
    if (all == !named.isEmpty())
        throw UsageError{QStringLiteral("void-cards takes card numbers or --all, one of the two")};
    OperatorDesk &desk = invocation.desk();
    if (all) {
        // The count comes as text. With "0" there is nothing to confirm, so the question is left
        // out, but the operation still runs.
        const QString unused = Listings::totals(desk).newCards;
        if (unused != QLatin1String("0"))
            invocation.confirm(QStringLiteral("%1 cards are still new").arg(unused),
                               QStringLiteral("Void every new card?"));
        // Prints the operation's own count, not the one read for the question: cards may have been
        // issued or loaded while the operator was answering.
        print(QStringLiteral("voided %1 cards").arg(AccountOperations::voidAllCards(desk, kpdbActor(invocation))));
        return;
    }
    const AccountOperations::VoidedCards voided = AccountOperations::voidCards(desk, kpdbActor(invocation), named);
    // Holds the card number that stopped the operation, and is empty when the cards were voided.
    if (!voided.refused.isEmpty())
        throw Failure{QStringLiteral("there is no new card %1; nothing was changed").arg(voided.refused)};
    print(QStringLiteral("voided %1 cards: %2").arg(named.size()).arg(named.join(QLatin1Char(' '))));
}

// The save of the changed row over the stored one, with the switches
// written back as they are stored where they were not changed.
SettingsOperations::ParameterEdits editsOf(const ServerSettings &stored, const ServerSettings &changed)
{
    // Filled by position, and several members have the same type, so a swapped pair would compile
    // and store values in the wrong columns. Each pair is the stored value and the text a settings
    // field would show; for a parameter that was not changed the two agree. TABLES has no place
    // here.
    return {{stored.BONUS, ServerSettings::text(changed.BONUS)},
            {stored.COUNTS, ServerSettings::text(changed.COUNTS)},
            {stored.NOPOINT, ServerSettings::text(changed.NOPOINT)},
            {changed.SYS1, changed.SYS2, changed.SYS3, changed.SYS4}};
}

// One parameter of the port's row, with the settings tab's range and its
// rule that every other parameter is written back as it is stored.
void set(Invocation &invocation)
{
    // An unknown name is refused before the database is opened.
    const Parameter &parameter = parameterNamed(invocation.argument(0));
    const QString given = invocation.argument(1);
    const qint64 port = portOf(invocation).first;
    OperatorDesk &desk = invocation.desk();
    const std::optional<ServerSettings> stored = SettingsOperations::stored(desk, port);
    if (!stored)
        throw Failure{QStringLiteral("the database holds no room of port %1 (kpdb init --port %1 adds one)").arg(port)};
    const QString before = parameter.of(*stored);
    // Two layers: the outer optional is empty when the text was refused, the inner value may be
    // empty for NULL. So !value below asks "refused?" and *value may still be NULL.
    const std::optional<ServerSettings::Parameter> value =
        SettingsOperations::savedValue({parameter.valueOf(*stored), given}, parameter.range);
    if (!value) {
        const Range range = parameter.range;
        const QString english = QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                                    .arg(QLatin1String(parameter.name))
                                    .arg(range.minimum)
                                    .arg(range.maximum)
                                    .arg(given);
        // With a label the console's own refusal comes first and the English follows in brackets;
        // without one there is only the English. For "set bonus 11" the English part reads: bonus
        // must be a whole number from 0 to 10, not "11".
        throw UsageError{parameter.label ? QStringLiteral("%1 (%2)").arg(
                                               SettingsOperations::rangeRefusal(QString::fromUtf8(parameter.label), range), english)
                                         : english};
    }
    // A copy of the stored row with one member replaced, so the other values handed on to the save
    // are the stored ones.
    ServerSettings changed = *stored;
    parameter.store(changed, *value);
    // saveParameters() demands a row as its last argument; nothing here reads it afterwards.
    ServerSettings unused;
    const SettingsOperations::ParameterSave save =
        parameter.number == &ServerSettings::TABLES
            ? SettingsOperations::saveTables(desk, kpdbActor(invocation), port, changed.TABLES)
            : SettingsOperations::saveParameters(desk, kpdbActor(invocation), port, editsOf(*stored, changed), unused);
    // Two ways to fail: a fault comes with a text of its own, added to the message; a save refused
    // without one has the message alone. Both must be ruled out before success is printed.
    if (save.fault)
        throw Failure{QStringLiteral("%1 (%2; nothing was changed)").arg(save.message, save.fault->text())};
    if (!save.saved)
        throw Failure{Texts::glossed(save.message)};
    print(QStringLiteral("%1 of the room of port %2 is %3 (was %4): %5")
              .arg(QLatin1String(parameter.name))
              .arg(port)
              .arg(ServerSettings::text(*value), before.isEmpty() ? QStringLiteral("empty") : before,
                   Texts::glossed(save.message)));
}

// Built from the table, so the help of "set" follows it. Each entry ends in a semicolon, as in "
// tables (number of tables, 0 to 5);", and the last one is cut off for the full stop.
QString parameterList()
{
    QString text = QStringLiteral("The parameter:");
    for (const Parameter &parameter : parameters())
        text += QStringLiteral(" %1 (%2, %3 to %4);")
                    .arg(QLatin1String(parameter.name), QLatin1String(parameter.description))
                    .arg(parameter.range.minimum)
                    .arg(parameter.range.maximum);
    text.chop(1);
    return text + QLatin1Char('.');
}

// The value name is what makes QCommandLineParser expect a value; an option built without one is a
// plain switch. The description is read as UTF-8, since one of them holds Chinese characters.
QCommandLineOption valued(const char *name, const char *description, const char *value = "N")
{
    return {QLatin1String(name), QString::fromUtf8(description), QLatin1String(value)};
}

} // namespace

// O_EXCL covers the gap between the test and the creation: a file that appears in between makes
// open() fail instead of being taken for the new one. makePrivate() follows because mode 0600 does
// not settle the owner when kpdb runs as root.
void createMissingSqliteFile(const Invocation &invocation)
{
    const DatabaseConfig &config = invocation.room().database;
    if (config.driver != DatabaseConfig::Driver::Sqlite || QFile::exists(config.database))
        return;
    // Made private from its first byte: it will hold every password.
    const int file = ::open(QFile::encodeName(config.database).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file < 0)
        throw Failure{QStringLiteral("cannot create %1: %2").arg(config.database, QString::fromLocal8Bit(std::strerror(errno)))};
    ::close(file);
    invocation.makePrivate(config.database);
}

// The option names must match the strings the functions above ask for. The ranges in init's help
// are plain text and have to be changed by hand along with the constants. issue-cards and
// void-cards take yesOption() because they call confirm(). CARD is optional as well as repeated,
// so that --all can stand alone.
std::vector<Command> roomCommands()
{
    return {
        {QStringLiteral("init"),
         QStringLiteral("Create the tables a database lacks and add the room row of one port."),
         {},
         {valued("port", "The room's port (default: [SYS] PORT of info.ini, else 2301)."),
          valued("room", "The room's name (default 梭哈).", "NAME"),
          valued("tables", "Number of tables, 0 to 5 (default 5)."),
          valued("nopoint", "Tables 1 to N count no points, 0 to the number of tables (default 1)."),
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
         {{QStringLiteral("COUNT"), QStringLiteral("How many cards, 1 to 100000 (more than 100 are asked for).")},
          {QStringLiteral("POINTS"), QStringLiteral("Points each card is worth, 1 to 2147483647.")}},
         {yesOption()},
         issueCards},
        {QStringLiteral("void-cards"),
         QStringLiteral("Mark new prepaid cards used without crediting anyone, so that none can load them."),
         {{QStringLiteral("CARD"), QStringLiteral("A card number; several may be given."), true, true}},
         {{QStringLiteral("all"), QStringLiteral("Every card that is still new (asked for).")}, yesOption()},
         voidCards},
        {QStringLiteral("cards"),
         QStringLiteral("List the prepaid cards (without their passwords)."),
         {},
         {{QStringLiteral("unused"), QStringLiteral("Only the cards not used yet.")}, jsonOption()},
         listCards},
        {QStringLiteral("admins"),
         QStringLiteral("List the administrator numbers that have a password (never the password)."),
         {},
         {jsonOption()},
         listAdmins},
        {QStringLiteral("set"),
         QStringLiteral("Change one parameter of the room's row, within the settings tab's ranges."),
         {{QStringLiteral("PARAMETER"), parameterList()},
          {QStringLiteral("VALUE"), QStringLiteral("A whole number in the parameter's range; switches are 0 or 1.")}},
         {valued("port", "The room's port (default: [SYS] PORT of info.ini, else 2301).")},
         set},
        {QStringLiteral("log"), QStringLiteral("List the operator log (SYSLOG)."), {}, {jsonOption()}, listLog},
        {QStringLiteral("rooms"), QStringLiteral("List the rooms (SYSINI rows)."), {}, {jsonOption()}, listRooms},
        {QStringLiteral("show"), QStringLiteral("The rooms, the number of accounts and cards, the totals."), {}, {}, show},
    };
}
