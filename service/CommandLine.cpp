/*
 * Reads the program's options, in one or two passes over the option set that describe() builds for
 * both. answerHelpAndVersion() is the early pass, on a short-lived core application, and returns
 * unless help or version was asked for. take() is the full pass: it turns the values into a
 * checked address and the process's current directory, or ends the program through fail().
 */
#include "service/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <cstdlib>

namespace {
const QCommandLineOption RoomDir(QStringLiteral("room-dir"),
                                 QStringLiteral("The room's working directory, with info.ini (default: the current one)."),
                                 QStringLiteral("DIR"));
const QCommandLineOption Listen(QStringLiteral("listen"),
                                QStringLiteral("The address to listen on, IPv4 or IPv6 (default: every interface)."),
                                QStringLiteral("ADDRESS"));

void describe(QCommandLineParser &parser, const QString &description)
{
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(RoomDir);
    parser.addOption(Listen);
}

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(text));
    std::exit(1);
}
} // namespace

namespace CommandLine {

ProgramOptions take(const QCoreApplication &app, const QString &description)
{
    QCommandLineParser parser;
    describe(parser, description);
    parser.process(app);
    ProgramOptions options;
    // setAddress() parses literals and looks up no names, so "--listen localhost" ends here.
    // Without the option it is not called, and the default stays.
    if (parser.isSet(Listen) && !options.listenAddress.setAddress(parser.value(Listen)))
        fail(QStringLiteral("--listen %1 is not an IPv4 or IPv6 address").arg(parser.value(Listen)));
    // Relative paths resolve against this directory from here on.
    if (parser.isSet(RoomDir) && !QDir::setCurrent(parser.value(RoomDir)))
        fail(QStringLiteral("cannot enter the room directory %1").arg(parser.value(RoomDir)));
    return options;
}

void answerHelpAndVersion(int argc, char *argv[], const QString &description)
{
    // A plain core application gives the help text the program's name.
    QCoreApplication probe(argc, argv);
    QCommandLineParser parser;
    describe(parser, description);
    // parse() only returns false on an unknown option, where process() would exit.
    if (parser.parse(probe.arguments()) && (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))
                                               || parser.isSet(QStringLiteral("version"))))
        parser.process(probe);
}

} // namespace CommandLine
