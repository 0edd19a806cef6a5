#pragma once
// What the data layer tells a meter about its statements: how long each one
// took, how it failed, and when a lost connection was opened afresh. The
// meter is called on the thread that runs the statement and must return at
// once; with none set the data layer pays nothing.

#include <QString>

class QSqlError;

class StatementMeter
{
public:
    enum class Failure { Timeout, Lock, ConnectionLost, Other };

    virtual ~StatementMeter() = default;
    // A statement (its SQL text, as prepared) ran in this many seconds.
    virtual void statementRan(const QString &sql, double seconds) = 0;
    virtual void statementFailed(const QString &sql, Failure failure) = 0;
    // A connection opened again after the first one.
    virtual void reconnected() = 0;

    // What kind of failure the driver's error is; `lost` when the data layer
    // found the connection gone.
    static Failure failureOf(const QSqlError &error, bool lost);
};
