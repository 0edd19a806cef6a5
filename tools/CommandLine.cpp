#include "tools/CommandLine.h"

#include "common/WholeNumber.h"
#include "data/Database.h"
#include "data/DatabaseError.h"
#include "data/Schema.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace {

const QString HelpHint = QStringLiteral("\"kpdb --help\" lists the commands, \"kpdb help COMMAND\" tells one");

QCommandLineOption helpOption()
{
    return {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
}

// Options that every command takes as well, before or after its name.
std::vector<QCommandLineOption> roomOptions()
{
    return {
        {QStringLiteral("database"),
         QStringLiteral("Work on this SQLite file instead of the database that info.ini names."), QStringLiteral("FILE")},
        {QStringLiteral("room-dir"),
         QStringLiteral("The room's directory: its info.ini, and the place of a relative database file "
                        "(default: the working directory)."),
         QStringLiteral("DIR")},
    };
}

void printTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// Qt's help begins "Usage: <argv[0]> [options]"; the program's name is kpdb,
// and a command's help names the command.
QString helpText(const QCommandLineParser &parser, const QString &programPath, const QString &usedAs)
{
    QString text = parser.helpText();
    const QString prefix = QStringLiteral("Usage: ") + programPath;
    if (text.startsWith(prefix))
        text.replace(0, prefix.size(), QStringLiteral("Usage: ") + usedAs);
    return text;
}

QString commandList(const std::vector<Command> &commands)
{
    QString text = QStringLiteral("Makes and tends a room's database: accounts, points, cards, backups, "
                                  "conversion of Jet files.\n\nCommands:\n");
    for (const Command &command : commands)
        text += QStringLiteral("  %1%2\n").arg(command.name.leftJustified(13), command.summary);
    text += QStringLiteral("  %1%2\n").arg(QStringLiteral("help").leftJustified(13),
                                            QStringLiteral("Tell one command: kpdb help COMMAND."));
    return text;
}

void addRoomOptions(QCommandLineParser &parser)
{
    parser.addOption(helpOption());
    for (const QCommandLineOption &option : roomOptions())
        parser.addOption(option);
}

void declare(QCommandLineParser &parser, const Command &command)
{
    parser.setApplicationDescription(command.summary);
    addRoomOptions(parser);
    for (const QCommandLineOption &option : command.options)
        parser.addOption(option);
    for (const Command::Argument &argument : command.arguments)
        parser.addPositionalArgument(argument.name, argument.description,
                                     argument.optional ? QLatin1Char('[') + argument.name + QLatin1Char(']')
                                                       : argument.name);
}

const Command *find(const std::vector<Command> &commands, const QString &name)
{
    for (const Command &command : commands)
        if (command.name == name)
            return &command;
    return nullptr;
}

const Command &commandNamed(const std::vector<Command> &commands, const QString &name)
{
    if (const Command *command = find(commands, name))
        return *command;
    throw UsageError{QStringLiteral("there is no command \"%1\"").arg(name)};
}

void checkArgumentCount(const Command &command, const QCommandLineParser &parser)
{
    qsizetype required = 0;
    for (const Command::Argument &argument : command.arguments)
        required += argument.optional ? 0 : 1;
    const qsizetype given = parser.positionalArguments().size();
    if (given < required)
        throw UsageError{QStringLiteral("%1 needs %2").arg(command.name, command.arguments.at(given).name)};
    if (given > qsizetype(command.arguments.size()))
        throw UsageError{QStringLiteral("%1: unexpected argument \"%2\"")
                             .arg(command.name, parser.positionalArguments().at(command.arguments.size()))};
}

// The room that the options name: info.ini of the room directory, and the
// database of its [DB] section unless --database names a file.
RoomConfig roomOf(const QCommandLineParser &global, const QCommandLineParser &local)
{
    const auto pick = [&](const QString &name) {
        return local.isSet(name) ? local.value(name) : global.value(name);
    };
    const QString roomDir = pick(QStringLiteral("room-dir"));
    const QDir dir(roomDir.isEmpty() ? QStringLiteral(".") : roomDir);
    if (!dir.exists())
        throw Failure{QStringLiteral("the room directory %1 does not exist").arg(dir.path())};
    RoomConfig room = RoomConfig::load(dir.filePath(QStringLiteral("info.ini")));
    const QString file = pick(QStringLiteral("database"));
    if (!file.isEmpty()) {
        room.database = DatabaseConfig();
        room.database.database = QFileInfo(file).absoluteFilePath();
        room.configError.clear();
        room.configWarnings.clear();
    } else if (room.database.driver == DatabaseConfig::Driver::Sqlite) {
        room.database.database = dir.absoluteFilePath(room.database.database);
    }
    if (!room.configError.isEmpty())
        throw Failure{room.configError};
    for (const QString &warning : room.configWarnings)
        printTo(stderr, QStringLiteral("kpdb: %1\n").arg(warning));
    // The tool is no room: it may wait for a room's lock or a long statement.
    room.database.statementWait = std::chrono::seconds(30);
    return room;
}

int runCommand(const QCommandLineParser &global, const Command &command, const QStringList &rest,
               const QString &program)
{
    QCommandLineParser parser;
    declare(parser, command);
    if (!parser.parse(QStringList{program} + rest))
        throw UsageError{command.name + QStringLiteral(": ") + parser.errorText()};
    if (parser.isSet(QStringLiteral("help"))) {
        printTo(stdout, helpText(parser, program, QStringLiteral("kpdb ") + command.name));
        return 0;
    }
    checkArgumentCount(command, parser);
    Invocation invocation(parser, roomOf(global, parser));
    command.run(invocation);
    return 0;
}

int dispatch(const QStringList &arguments, const std::vector<Command> &commands)
{
    QCommandLineParser global;
    global.setApplicationDescription(commandList(commands));
    addRoomOptions(global);
    global.addVersionOption();
    global.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do, with its own options."),
                                 QStringLiteral("COMMAND [OPTIONS] [ARGUMENTS]"));
    // Everything after the command's name is the command's.
    global.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QString program = arguments.value(0, QStringLiteral("kpdb"));
    if (!global.parse(arguments))
        throw UsageError{global.errorText()};
    if (global.isSet(QStringLiteral("version"))) {
        print(QStringLiteral("kpdb ") + QCoreApplication::applicationVersion());
        return 0;
    }
    QStringList rest = global.positionalArguments();
    if (global.isSet(QStringLiteral("help")) || rest.value(0) == QLatin1String("help")) {
        // "kpdb help help" is the general help, as "kpdb help" is.
        if (rest.size() > 1 && rest.at(1) != QLatin1String("help")) {
            QCommandLineParser parser;
            declare(parser, commandNamed(commands, rest.at(1)));
            printTo(stdout, helpText(parser, program, QStringLiteral("kpdb ") + rest.at(1)));
        } else {
            printTo(stdout, helpText(global, program, QStringLiteral("kpdb")));
        }
        return 0;
    }
    if (rest.isEmpty())
        throw UsageError{QStringLiteral("no command given")};
    const Command &command = commandNamed(commands, rest.takeFirst());
    return runCommand(global, command, rest, program);
}

} // namespace

Invocation::Invocation(const QCommandLineParser &parser, RoomConfig room)
    : parser_(parser)
    , room_(std::move(room))
{
}

Invocation::~Invocation() = default;

QString Invocation::argument(int index) const
{
    return parser_.positionalArguments().value(index);
}

bool Invocation::isSet(const QString &option) const
{
    return parser_.isSet(option);
}

std::optional<QString> Invocation::value(const QString &option) const
{
    if (!parser_.isSet(option))
        return std::nullopt;
    return parser_.value(option);
}

qint64 Invocation::number(const QString &option, qint64 fallback, qint64 low, qint64 high) const
{
    const std::optional<QString> text = value(option);
    return text ? wholeNumber(*text, QStringLiteral("--") + option, low, high) : fallback;
}

Database &Invocation::database()
{
    if (!database_)
        database_ = std::make_unique<Database>(room_.database, Schema::upgrade);
    return *database_;
}

qint64 wholeNumber(const QString &text, const QString &what, qint64 low, qint64 high)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
        throw UsageError{QStringLiteral("%1 must be a whole number from %2 to %3").arg(what).arg(low).arg(high)};
    return value;
}

int runCommandLine(const QStringList &arguments, const std::vector<Command> &commands)
{
    try {
        return dispatch(arguments, commands);
    } catch (const UsageError &error) {
        printTo(stderr, QStringLiteral("kpdb: %1\n%2\n").arg(error.text, HelpHint));
        return 2;
    } catch (const Failure &error) {
        printTo(stderr, QStringLiteral("kpdb: %1\n").arg(error.text));
    } catch (const DatabaseError &error) {
        printTo(stderr, QStringLiteral("kpdb: %1\n").arg(error.text()));
    } catch (const ConversionError &error) {
        printTo(stderr, QStringLiteral("kpdb: %1\n").arg(QString::fromLocal8Bit(error.what())));
    }
    return 1;
}

void print(const QString &text)
{
    printTo(stdout, text + QLatin1Char('\n'));
}
