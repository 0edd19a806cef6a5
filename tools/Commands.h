#pragma once
// kpdb's commands, by what they tend: the room's rows and cards, the
// accounts and their points, and whole databases (backup, move, conversion).

#include "operations/OperatorAudit.h"
#include "tools/CommandLine.h"

#include <vector>

std::vector<Command> roomCommands();
std::vector<Command> accountCommands();
std::vector<Command> fileCommands();
std::vector<Command> checkCommands();
std::vector<Command> statusCommands();

// A new SQLite database is made as an empty file first, as the server never
// creates one; a file that is there, or another backend, is left alone.
void createMissingSqliteFile(const Invocation &invocation);

// kpdb as the actor of a change, audited as the room's info.ini says.
inline OperatorAudit::Actor kpdbActor(const Invocation &invocation)
{
    return OperatorAudit::Actor::kpdb(invocation.room().auditOperations);
}

// Checks of operator-given text that the wire and the console impose, and
// the language of kpdb's messages: English, except where an operation
// shares its rule with the console; there the console's own Chinese text
// is shown, followed by an English gloss.
namespace Texts {
// "用户名不存在 (there is no such account)": a text of the console's with
// its gloss; a text without one as it is.
QString glossed(const QString &consoleText);
// GBK bytes of a text meant for the wire; Failure when GBK cannot hold it.
QByteArray gbk(const QString &text, const QString &what);
// A player's name or password: not empty (names), no ";" (the wire's
// field separator, which a client could never send).
QByteArray wireField(const QString &text, const QString &what);
} // namespace Texts
