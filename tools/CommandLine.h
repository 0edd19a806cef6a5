#pragma once
// kpdb's command line: global options, then one command with its own
// options and arguments, parsed by QCommandLineParser. A command is a row of
// the table that kpdb.cpp builds; this unit knows nothing of what each does.
//
// Exit status: 0 done, 1 the operation failed (one line on standard error),
// 2 the command line was wrong (one line and a pointer to the help).

#include "common/RoomConfig.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OperatorDesk;

// A command line that does not say what to do: exit status 2.
struct UsageError
{
    QString text;
};

// An operation that could not be done: exit status 1.
struct Failure
{
    QString text;
};

class Invocation;

struct Command
{
    struct Argument
    {
        QString name;
        QString description;
        bool optional = false;
        // The last argument only: it may be given any number of times.
        bool repeats = false;
    };

    QString name;
    QString summary;
    std::vector<Argument> arguments;
    std::vector<QCommandLineOption> options;
    std::function<void(Invocation &)> run;
};

// One parsed command: its arguments and options, where the room is, and the
// room's database, opened at the first use.
class Invocation
{
public:
    Invocation(const QCommandLineParser &parser, RoomConfig room, QString roomDirectory);
    ~Invocation();

    // The argument at index; empty when an optional one is not given.
    QString argument(int index) const;
    // The arguments from index on (those of a repeated argument).
    QStringList arguments(int from) const;
    bool isSet(const QString &option) const;
    std::optional<QString> value(const QString &option) const;
    // The option's value as a whole number within [low, high], or fallback.
    qint64 number(const QString &option, qint64 fallback, qint64 low, qint64 high) const;

    const RoomConfig &room() const { return room_; }
    const QString &roomDirectory() const { return roomDirectory_; }
    // The operator's desk on the room's database.
    OperatorDesk &desk();

    // A file that kpdb made: for its owner alone, as it may hold every
    // password of the room, and, when kpdb runs as root, owned by the owner
    // of the room directory, so that the room's service user can use it.
    void makePrivate(const QString &path) const;

    // An operation that is hard to undo goes on when --yes is given or,
    // on a terminal, when the operator answers the question with yes;
    // otherwise it is refused (Failure) and nothing is changed.
    void confirm(const QString &what, const QString &question) const;

private:
    const QCommandLineParser &parser_;
    RoomConfig room_;
    QString roomDirectory_;
    std::unique_ptr<OperatorDesk> desk_;
};

// The option that confirms what confirm() asks, for the commands that ask.
QCommandLineOption yesOption();

// A text as a whole number within [low, high]: decimal digits only, so that
// a sign, a fraction or text is refused as an overflow is, with one message
// that names the range. what names it in the message; a UsageError.
qint64 wholeNumber(const QString &text, const QString &what, qint64 low, qint64 high);

// Points given on the command line, by the one rule of every command: a
// whole number from 1 to the largest balance an account can hold.
qint64 amount(const QString &text, const QString &what);

// A listing: labelled columns, one row per line with tabs between the
// fields, or with --json an array of objects keyed by the labels (a numeric
// column's values as numbers, an empty one as null). The rows are read
// before anything is printed, so a database that cannot be read prints
// nothing but its error.
struct Listing
{
    struct Column
    {
        QString label;
        bool numeric = false;
    };
    std::vector<Column> columns;
    QList<QStringList> rows;
};
QCommandLineOption jsonOption();
void print(const Invocation &invocation, const Listing &listing);

// Runs the command line against the table of commands; the exit status.
int runCommandLine(const QStringList &arguments, const std::vector<Command> &commands);

// One line on standard output, UTF-8.
void print(const QString &text);
