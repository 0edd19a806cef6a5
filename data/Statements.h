#pragma once
// The statements that differ between the backends, each written out whole
// once per backend in data/sql/<backend>/<name>.sql (built into the program
// as resources :/sql/<backend>/<name>.sql): the backend is chosen here, once
// per statement, and a reader sees, diffs and EXPLAINs exactly what runs.
//
// A file holds one statement, or several that run one after the other,
// each ending with ';' at the end of a line. Lines that begin with "--"
// are the reader's: they are left out of the text that runs. Statements
// that read the same on every backend stay with their store.

#include "data/Database.h"

#include <QString>
#include <QStringList>

namespace Statements {

// The statements of the file `name` for the backend, in their order; none
// when the file holds only comments (nothing to do on that backend).
// Throws DatabaseError when the backend has no such file.
QStringList all(Database::Dialect dialect, const QString &name);
// The one statement of the file `name`.
QString one(Database::Dialect dialect, const QString &name);
// Whether the backend has a file `name`.
bool has(Database::Dialect dialect, const QString &name);
// Every file's name for the backend.
QStringList names(Database::Dialect dialect);

} // namespace Statements
