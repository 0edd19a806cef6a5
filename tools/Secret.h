#pragma once
// New passwords for kpdb. On a terminal the password is asked with a prompt
// and read without echo, twice; otherwise it is the first line of standard
// input. An empty password is refused. A password is never printed, logged
// or taken from the command line.

#include <QString>

namespace Secret {

// Throws Failure when no password was given or the two entries differ.
QString read(const QString &prompt);

} // namespace Secret
