#pragma once
// What a database file is, told by its first bytes: the server opens SQLite
// files itself and points the operator at kpdb's conversion for a Jet file;
// the conversion reads Jet files only.

#include <QByteArray>

enum class FileKind {
    Empty,  // no bytes yet: SQLite makes it a database
    Sqlite, // "SQLite format 3\0"
    Jet,    // a Jet 3 or 4 file, or its successor's (ACE)
    Other,
};

// The kind of a file from its first bytes; 20 are enough.
FileKind fileKindOf(const QByteArray &head);
