// kpdb: makes and tends a room's database from the command line, for the
// operator of a room with or without the desktop console. "kpdb --help"
// lists the commands; each has its own "--help".

#include "tools/Commands.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kpdb"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KP_VERSION));
    OperatorAudit::logToSystemLog("kpdb");
    std::vector<Command> commands = roomCommands();
    for (auto more : {accountCommands, fileCommands, checkCommands, statusCommands})
        for (Command &command : more())
            commands.push_back(std::move(command));
    return runCommandLine(QCoreApplication::arguments(), commands);
}
