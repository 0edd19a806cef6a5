/*
 * Turns the words of a kpdb call into one run of a command and an exit status. A first parser
 * reads what stands before the command's name, and a second one, built from the chosen Command,
 * reads the rest; room options are accepted by both, and the second wins. The command then gets an
 * Invocation, which hands out its arguments and options, the room's settings and an OperatorDesk
 * made on first use. Errors travel as exceptions up to runCommandLine, the one place that turns
 * them into a message on stderr and a status. Words and argument counts are checked before
 * info.ini is read, so a mistyped call fails without needing a room.
 */
#include "tools/CommandLine.h"

#include "common/WholeNumber.h"
#include "operations/OperationError.h"
#include "operations/OperatorDesk.h"
#include "operations/PointsOperations.h"
#include "tools/Terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString HelpHint = QStringLiteral("\"kpdb --help\" lists the commands, \"kpdb help COMMAND\" tells one");

// The parsers are run with parse, which does not act on help by itself; the callers test
// isSet("help") and print the text themselves.
QCommandLineOption helpOption()
{
    return {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
}

// Options that every command takes as well, before or after its name.
std::vector<QCommandLineOption> roomOptions()
{
    // The value names FILE and DIR do more than fill the help: takesValue knows by a non-empty
    // value name that the next word belongs to the option.
    return {
        {QStringLiteral("database"),
         QStringLiteral("Work on this SQLite file instead of the database that info.ini names."), QStringLiteral("FILE")},
        {QStringLiteral("room-dir"),
         QStringLiteral("The room's directory: its info.ini, and the place of a relative database file "
                        "(default: the working directory)."),
         QStringLiteral("DIR")},
    };
}

// Writes UTF-8 whatever the locale, and by length, so that the text needs no terminating zero and
// is never read as a format.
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
    // For passwd, "Usage: ./kpdb [options]" becomes "Usage: kpdb passwd [options]". A text that
    // begins otherwise is left as it is.
    if (text.startsWith(prefix))
        text.replace(0, prefix.size(), QStringLiteral("Usage: ") + usedAs);
    return text;
}

QString commandList(const std::vector<Command> &commands)
{
    QString text = QStringLiteral("Makes and tends a room's database: accounts, points, cards, backups, "
                                  "conversion of Jet files.\n\nCommands:\n");
    // Names are padded to 13 characters but not cut, so "remove-user" with its 11 leaves two
    // spaces before the summary. A name of 13 or more would run into it.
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

// Sets a parser up for one command, both for running it and for printing its help. The positional
// arguments matter just for the help text, as QCommandLineParser does not enforce them;
// checkArgumentCount does that.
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

// Compares names exactly, including case. The result points into the vector, so it is valid only
// while the vector lives unchanged.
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

// Relies on required arguments standing before optional ones, because the number given serves as
// the index of the first missing one. "credit alice" gives 1 of 2, so the message names
// arguments.at(1), which is N.
void checkArgumentCount(const Command &command, const QCommandLineParser &parser)
{
    qsizetype required = 0;
    for (const Command::Argument &argument : command.arguments)
        required += argument.optional ? 0 : 1;
    const qsizetype given = parser.positionalArguments().size();
    if (given < required)
        throw UsageError{QStringLiteral("%1 needs %2").arg(command.name, command.arguments.at(given).name)};
    // A last argument that repeats takes any number of further words. Without it, the first
    // surplus word stands at index arguments.size(): in "passwd alice bob" that is bob.
    const bool repeats = !command.arguments.empty() && command.arguments.back().repeats;
    if (!repeats && given > qsizetype(command.arguments.size()))
        throw UsageError{QStringLiteral("%1: unexpected argument \"%2\"")
                             .arg(command.name, parser.positionalArguments().at(command.arguments.size()))};
}

// The room directory that the options name.
QDir roomDirectory(const QCommandLineParser &global, const QCommandLineParser &local)
{
    const QString name = QStringLiteral("room-dir");
    // An option after the command's name wins over the same one before it. An empty value counts
    // as not given and means the working directory.
    const QString roomDir = local.isSet(name) ? local.value(name) : global.value(name);
    return QDir(roomDir.isEmpty() ? QStringLiteral(".") : roomDir);
}

// The room that the options name: info.ini of the room directory, and the
// database of its [DB] section unless --database names a file.
RoomConfig roomOf(const QCommandLineParser &global, const QCommandLineParser &local)
{
    const auto pick = [&](const QString &name) {
        return local.isSet(name) ? local.value(name) : global.value(name);
    };
    const QDir dir = roomDirectory(global, local);
    // Checked before the load, so that a mistyped directory is reported as such and not as trouble
    // with its info.ini.
    if (!dir.exists())
        throw Failure{QStringLiteral("the room directory %1 does not exist").arg(dir.path())};
    RoomConfig room = RoomConfig::load(dir.filePath(QStringLiteral("info.ini")));
    const QString file = pick(QStringLiteral("database"));
    if (!file.isEmpty()) {
        // A file named by hand replaces the whole database section, driver included, so errors and
        // warnings from info.ini no longer matter and are dropped. A relative FILE starts from the
        // working directory, not from --room-dir.
        room.database = DatabaseConfig();
        room.database.database = QFileInfo(file).absoluteFilePath();
        room.configError.clear();
        room.configWarnings.clear();
    } else if (room.database.driver == DatabaseConfig::Driver::Sqlite) {
        // A relative database file of info.ini belongs to the room's directory, wherever kpdb was
        // started; an absolute path stays unchanged.
        room.database.database = dir.absoluteFilePath(room.database.database);
    }
    if (!room.configError.isEmpty())
        throw Failure{room.configError};
    // Warnings go to stderr and do not stop the command, which keeps a listing or JSON on stdout
    // readable for scripts.
    for (const QString &warning : room.configWarnings)
        printTo(stderr, QStringLiteral("kpdb: %1\n").arg(warning));
    // The tool is no room: it may wait for a room's lock or a long statement.
    room.database.statementWait = std::chrono::seconds(30);
    return room;
}

// Whether a word is a negative or fractional number ("-5", "-0.5"), which
// QCommandLineParser would take for the options "5" or "0".
bool looksLikeNumber(const QString &word)
{
    // One dash and then a digit or a point is enough: "-5" and "-.5" count as numbers, "-h" and
    // "--5" do not.
    static const QRegularExpression number(QStringLiteral("^-[0-9.]"));
    return number.match(word).hasMatch();
}

// Tells whether the word after this option is its value. An unknown option answers false and stays
// among the options, where the parser then reports it.
bool takesValue(const Command &command, const QString &word)
{
    const QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
    std::vector<QCommandLineOption> options = roomOptions();
    options.insert(options.end(), command.options.begin(), command.options.end());
    for (const QCommandLineOption &option : options)
        if (option.names().contains(name))
            return !option.valueName().isEmpty();
    return false;
}

// The command's words with its arguments after "--", so that an argument
// such as "-5" reaches the command (and its rule for numbers) as written.
// An option's value stays with the option.
QStringList argumentsLast(const Command &command, const QStringList &words)
{
    // For credit, "alice -5 --room-dir r" becomes "--room-dir r -- alice -5". The order within the
    // options and within the arguments is kept, which the lookup by position depends on.
    QStringList options;
    QStringList arguments;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        // A "--" from the user ends the options: the words after it are arguments, even those that
        // start with a dash.
        if (word == QLatin1String("--")) {
            arguments += words.mid(i + 1);
            break;
        }
        if (!word.startsWith(QLatin1Char('-')) || looksLikeNumber(word)) {
            arguments << word;
            continue;
        }
        options << word;
        // "--room-dir=r" carries its value already, so the next word must not be swallowed. In the
        // form with a space the value is taken unseen, even if it starts with a dash.
        if (!word.contains(QLatin1Char('=')) && takesValue(command, word)) {
            // An option without its value: the parser says so.
            if (i + 1 == words.size())
                return words;
            options << words.at(++i);
        }
    }
    return options + QStringList{QStringLiteral("--")} + arguments;
}

// The order of the steps matters: help comes before the argument count, so "kpdb credit --help"
// works without arguments, and the room is read last, so help and usage errors need no info.ini.
int runCommand(const QCommandLineParser &global, const Command &command, const QStringList &rest,
               const QString &program)
{
    QCommandLineParser parser;
    declare(parser, command);
    if (!parser.parse(QStringList{program} + argumentsLast(command, rest)))
        throw UsageError{command.name + QStringLiteral(": ") + parser.errorText()};
    if (parser.isSet(QStringLiteral("help"))) {
        printTo(stdout, helpText(parser, program, QStringLiteral("kpdb ") + command.name));
        return 0;
    }
    checkArgumentCount(command, parser);
    // The Invocation refers to the parser, which cannot be copied, so the parser has to live here
    // until the command has run.
    Invocation invocation(parser, roomOf(global, parser), roomDirectory(global, parser).absolutePath());
    // A command has no result to return: it reports failure by throwing, so reaching the next line
    // means success.
    command.run(invocation);
    return 0;
}

// Reads the words up to the command's name and decides between version, help and a command, in
// that order. Neither version nor help loads a room's settings.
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
            // An unknown name throws here, so "kpdb help nosuch" ends as a usage error instead of
            // showing the general help.
            declare(parser, commandNamed(commands, rest.at(1)));
            printTo(stdout, helpText(parser, program, QStringLiteral("kpdb ") + rest.at(1)));
        } else {
            printTo(stdout, helpText(global, program, QStringLiteral("kpdb")));
        }
        return 0;
    }
    if (rest.isEmpty())
        throw UsageError{QStringLiteral("no command given")};
    // takeFirst also removes the name from rest, which leaves just the command's own options and
    // arguments for its parser.
    const Command &command = commandNamed(commands, rest.takeFirst());
    return runCommand(global, command, rest, program);
}

// A driver's failure on one line, and the fix where kpdb knows it: libpq
// asks for a password that kpdb takes only from the environment.
QString databaseFailure(const QString &text)
{
    // Joins the lines of a message and skips empty ones: "a\n\nb\n" becomes "a; b".
    QString line = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QStringLiteral("; "));
    if (text.contains(QLatin1String("no password supplied")) && qEnvironmentVariableIsEmpty("KP_DB_PASSWORD"))
        line += QStringLiteral("; set KP_DB_PASSWORD to the database password (kpdb never reads it from info.ini)");
    return line;
}

} // namespace

Invocation::Invocation(const QCommandLineParser &parser, RoomConfig room, QString roomDirectory)
    : parser_(parser)
    , room_(std::move(room))
    , roomDirectory_(std::move(roomDirectory))
{
}

// Stands here, where OperatorDesk.h is included, because destroying the desk needs its complete
// type.
Invocation::~Invocation() = default;

// An index past the last word gives an empty string, not an error; this is how users notices that
// its optional PATTERN is missing.
QString Invocation::argument(int index) const
{
    return parser_.positionalArguments().value(index);
}

QStringList Invocation::arguments(int from) const
{
    return parser_.positionalArguments().mid(from);
}

bool Invocation::isSet(const QString &option) const
{
    return parser_.isSet(option);
}

// Keeps "not given" apart from "given but empty": "--counts=" yields an empty string, which number
// then refuses, while a missing option yields nothing.
std::optional<QString> Invocation::value(const QString &option) const
{
    if (!parser_.isSet(option))
        return std::nullopt;
    return parser_.value(option);
}

// The fallback is returned without a range check; low and high bind just what the user typed.
qint64 Invocation::number(const QString &option, qint64 fallback, qint64 low, qint64 high) const
{
    const std::optional<QString> text = value(option);
    return text ? wholeNumber(*text, QStringLiteral("--") + option, low, high) : fallback;
}

// The desk is made at the first call and then reused for the whole command. A command that works
// from room() alone, as check does, never makes one.
OperatorDesk &Invocation::desk()
{
    if (!desk_)
        desk_ = std::make_unique<OperatorDesk>(room_.database);
    return *desk_;
}

// Limits the file to reading and writing by its owner. When root runs kpdb, the file is then given
// to the owner and group of the room's directory, since a room running as that user could not open
// a private file of root's.
void Invocation::makePrivate(const QString &path) const
{
    const QByteArray file = QFile::encodeName(path);
    if (::chmod(file.constData(), S_IRUSR | S_IWUSR) != 0)
        throw Failure{QStringLiteral("cannot make %1 private: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    struct stat directory;
    // Any other user keeps the file as its own, and so does root when the directory's owner cannot
    // be read; neither case is reported.
    if (geteuid() != 0 || ::stat(QFile::encodeName(roomDirectory_).constData(), &directory) != 0)
        return;
    if (::chown(file.constData(), directory.st_uid, directory.st_gid) != 0)
        throw Failure{QStringLiteral("cannot give %1 to the owner of %2: %3")
                          .arg(path, roomDirectory_, QString::fromLocal8Bit(std::strerror(errno)))};
}

// Has to be called before the change it asks about, as its messages say that nothing was changed.
// The command must declare yesOption, or --yes would be refused by the parser.
void Invocation::confirm(const QString &what, const QString &question) const
{
    if (isSet(QStringLiteral("yes")))
        return;
    // Without a terminal there is nobody to ask, so a script has to say --yes; it fails here
    // instead of waiting for an answer.
    if (!Terminal::isInteractive())
        throw Failure{what + QStringLiteral(": give --yes to go on; nothing was changed")};
    Terminal::showPrompt(QStringLiteral("%1. %2 (yes/no): ").arg(what, question));
    // The end of the input counts as an empty answer and therefore as a no. Case and surrounding
    // spaces do not matter: " Y " is accepted.
    const QString answer = Terminal::readLine().value_or(QString()).trimmed().toLower();
    if (answer != QLatin1String("yes") && answer != QLatin1String("y"))
        throw Failure{QStringLiteral("not confirmed; nothing was changed")};
}

QCommandLineOption yesOption()
{
    return {QStringLiteral("yes"), QStringLiteral("Go on without asking.")};
}

qint64 wholeNumber(const QString &text, const QString &what, qint64 low, qint64 high)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // toLongLong alone would also take "+5" or " 5", so the digits are checked first. A text of
    // twenty nines passes that check but overflows, which clears ok and leads to the same message.
    bool ok = digits.match(text).hasMatch();
    const qint64 value = ok ? text.toLongLong(&ok) : 0;
    if (!ok || value < low || value > high)
        throw UsageError{QStringLiteral("%1 must be a whole number from %2 to %3, not \"%4\"")
                             .arg(what)
                             .arg(low)
                             .arg(high)
                             .arg(text)};
    return value;
}

// The lower bound of 1 refuses zero, so credit, debit and transfer never run with an amount that
// moves nothing.
qint64 amount(const QString &text, const QString &what)
{
    return wholeNumber(text, what, 1, PointsOperations::MaxBalance);
}

QCommandLineOption jsonOption()
{
    return {QStringLiteral("json"), QStringLiteral("Print a JSON array of objects, one per row, for scripts.")};
}

// Prints the header and rows separated by tabs, or with --json an array of objects. The command
// has to declare jsonOption, because isSet is asked in either case.
void print(const Invocation &invocation, const Listing &listing)
{
    if (invocation.isSet(QStringLiteral("json"))) {
        QJsonArray rows;
        for (const QStringList &row : listing.rows) {
            QJsonObject object;
            for (size_t i = 0; i < listing.columns.size(); ++i) {
                const Listing::Column &column = listing.columns[i];
                // A row shorter than the columns reads as empty here. The row alice, 1000 and an
                // empty bonus gives the name as a string, points as the number 1000 and bonus as
                // null, so a script can tell no value from 0.
                const QString value = row.value(qsizetype(i));
                if (!column.numeric)
                    object.insert(column.label, value);
                else if (value.isEmpty())
                    object.insert(column.label, QJsonValue::Null);
                else
                    object.insert(column.label, value.toLongLong());
            }
            rows.append(object);
        }
        printTo(stdout, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)));
        return;
    }
    QStringList labels;
    for (const Listing::Column &column : listing.columns)
        labels << column.label;
    print(labels.join(QLatin1Char('\t')));
    for (const QStringList &row : listing.rows)
        print(row.join(QLatin1Char('\t')));
}

// Status 0 means success, 2 a call that was typed wrongly, which also gets the hint about help,
// and 1 a command that failed. The other handlers fall through to the return at the end.
int runCommandLine(const QStringList &arguments, const std::vector<Command> &commands)
{
    try {
        int status = 0;
        // The lambda returns nothing, so the status comes out through the captured variable. An
        // exception skips the return below and leaves the choice to the handlers.
        OperationError::raising([&] { status = dispatch(arguments, commands); });
        return status;
    } catch (const UsageError &error) {
        printTo(stderr, QStringLiteral("kpdb: %1\n%2\n").arg(error.text, HelpHint));
        return 2;
    } catch (const Failure &error) {
        printTo(stderr, QStringLiteral("kpdb: %1\n").arg(error.text));
    } catch (const OperationError &error) {
        printTo(stderr, QStringLiteral("kpdb: %1\n").arg(databaseFailure(error.text())));
    } catch (const ConversionError &error) {
        printTo(stderr, QStringLiteral("kpdb: %1\n").arg(QString::fromLocal8Bit(error.what())));
    }
    return 1;
}

void print(const QString &text)
{
    printTo(stdout, text + QLatin1Char('\n'));
}
