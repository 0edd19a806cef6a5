#pragma once
// The web console's logins: sessions named by a random 128-bit token, each
// with its own anti-forgery token, that end after 30 minutes without an
// operator's request; and the count of failed logins: per address, which
// shuts an address out for a minute after five failures within a minute,
// and per administrator's number from every address together, which after
// five failures makes each next attempt wait a delay that doubles from one
// second up to thirty. Guesses spread over many addresses slow down, and a
// stranger who guesses wrong cannot keep the operator out for long: the
// delay never passes thirty seconds and a right password ends it.
// Time comes from a clock the owner gives (milliseconds, monotonic), so that
// tests can move it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

using WebClock = std::function<qint64()>;

// The clock of a running program: milliseconds since some fixed moment.
WebClock steadyWebClock();

struct WebSession
{
    QString administrator;
    QByteArray antiForgery;
    qint64 lastUse = 0;
};

class WebSessions
{
public:
    static constexpr qint64 IdleLimitMs = 30 * 60 * 1000;

    explicit WebSessions(WebClock clock) : clock_(std::move(clock)) {}

    // A new session for the administrator; its token.
    QByteArray open(const QString &administrator);
    // The live session of the token, or null. touch counts the request as
    // the operator's use: a page that only polls does not keep it alive.
    const WebSession *find(const QByteArray &token, bool touch);
    void close(const QByteArray &token);

    // 128 random bits from the system's generator, as 32 hex digits.
    static QByteArray randomToken();

private:
    WebClock clock_;
    QHash<QByteArray, WebSession> sessions_;
};

class LoginThrottle
{
public:
    static constexpr int MaxFailures = 5;
    static constexpr qint64 WindowMs = 60 * 1000;
    static constexpr qint64 LockoutMs = 60 * 1000;
    static constexpr int FreeAdministratorFailures = 5;
    static constexpr qint64 FirstDelayMs = 1000;
    static constexpr qint64 MaxDelayMs = 30 * 1000;
    // An administrator's failures are forgotten this long after the last.
    static constexpr qint64 ForgetAdministratorMs = 15 * 60 * 1000;

    explicit LoginThrottle(WebClock clock) : clock_(std::move(clock)) {}

    bool isLockedOut(const QString &address);
    // How long a login as the administrator must still wait; 0: none.
    qint64 administratorWaitMs(const QString &administrator);
    void recordFailure(const QString &address, const QString &administrator);
    void recordSuccess(const QString &administrator);

private:
    struct Record
    {
        QList<qint64> failures;
        qint64 lockedUntil = 0;
    };
    struct AdministratorRecord
    {
        int failures = 0;
        qint64 lastFailure = 0;
    };
    void forgetOld(Record &record, qint64 now) const;

    WebClock clock_;
    QHash<QString, Record> records_;
    QHash<QString, AdministratorRecord> administrators_;
};
