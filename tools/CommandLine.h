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

class Database;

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
    Invocation(const QCommandLineParser &parser, RoomConfig room);
    ~Invocation();

    // The argument at index; empty when an optional one is not given.
    QString argument(int index) const;
    bool isSet(const QString &option) const;
    std::optional<QString> value(const QString &option) const;
    // The option's value as a whole number within [low, high], or fallback.
    qint64 number(const QString &option, qint64 fallback, qint64 low, qint64 high) const;

    const RoomConfig &room() const { return room_; }
    Database &database();

private:
    const QCommandLineParser &parser_;
    RoomConfig room_;
    std::unique_ptr<Database> database_;
};

// A text as a whole number within [low, high]; what names it in the error.
qint64 wholeNumber(const QString &text, const QString &what, qint64 low, qint64 high);

// Runs the command line against the table of commands; the exit status.
int runCommandLine(const QStringList &arguments, const std::vector<Command> &commands);

// One line on standard output, UTF-8.
void print(const QString &text);
