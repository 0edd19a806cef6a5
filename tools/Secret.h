#pragma once
// Passwords for kpdb. On a terminal the password is asked with a prompt on
// the terminal and read without echo, twice when it is a new one; otherwise
// it is the first line of standard input. An empty password is refused. A
// password is never printed, logged or taken from the command line.

#include <QString>

namespace Secret {

enum class Kind { Existing, New };

// Throws Failure when no password was given or the two entries differ.
QString read(const QString &prompt, Kind kind = Kind::New);

} // namespace Secret
