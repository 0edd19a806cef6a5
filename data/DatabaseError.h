#pragma once
// A failure of the data layer, carrying the driver's own text. The text never
// holds the database password or the values of a row.

#include <QString>
#include <stdexcept>

class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString &text);
    QString text() const { return text_; }

private:
    QString text_;
};

// A statement failed and the connection was found gone: inside a transaction
// that had not committed, nothing of it stands, so it may run again from its
// start on a fresh connection.
class ConnectionLost : public DatabaseError
{
public:
    using DatabaseError::DatabaseError;
};

// No connection could be opened (the server down, refusing connections, or
// none of the hosts writable): the statement never ran.
class Unreachable : public DatabaseError
{
public:
    using DatabaseError::DatabaseError;
};

// A COMMIT sent whose answer never came: the transaction may stand or not.
// Only a write that can be recognised afterwards (WriteOnce) knows which.
class CommitUnknown : public DatabaseError
{
public:
    using DatabaseError::DatabaseError;
};

// Whether the failure came from the database being out of reach (no
// connection, the connection lost, a server that takes no writes, a commit
// cut off) rather than from the statement itself: a fresh connection to a
// primary may do better.
bool isOutage(const std::exception &error);

// Driver text made fit for the operator's screen: detail lines that quote row
// values are dropped, and every occurrence of the secret is hidden.
QString sanitizeDriverText(const QString &driverText, const QString &secret);

// A path or word as a shell command in a failure text must spell it: as it
// is when it holds only plain characters, else in single quotes.
QString shellWord(const QString &word);
