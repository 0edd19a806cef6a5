#pragma once
// The command line both programs take: --help, --version, --room-dir DIR
// (the room's working directory, where info.ini and the SQLite file are)
// and --listen ADDRESS (where the room listens; every interface unless
// given).

#include <QHostAddress>
#include <QString>

class QCoreApplication;

struct ProgramOptions
{
    QHostAddress listenAddress = QHostAddress(QHostAddress::Any);
};

namespace CommandLine {

// Processes the application's arguments as Qt does: --help and --version
// print and exit with 0, an unknown option prints the error and exits with
// 1. Then it enters the room directory; a directory that cannot be entered
// or an address that is none prints one line and exits with 1.
ProgramOptions take(const QCoreApplication &app, const QString &description);

// For a program whose application object needs a display: answers --help
// and --version before that object exists (they need none) and exits.
// Returns when neither was asked, or when an argument is not one of ours
// (a Qt option such as -platform, which take() sees after the application
// has consumed it).
void answerHelpAndVersion(int argc, char *argv[], const QString &description);

} // namespace CommandLine
