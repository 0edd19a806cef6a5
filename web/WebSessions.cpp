/*
 * Keeps the logged-in sessions and the counts of failed logins, all timed by the clock passed in.
 * Failures are counted twice: per address, where enough of them within a window bring a lockout,
 * and per administrator, where each further one lengthens a wait. No timer cleans up: old entries
 * go during later calls, so even a lookup can change a table.
 */
#include "web/WebSessions.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

WebClock steadyWebClock()
{
    return [] {
        // Shared by every clock made here; it counts from the first reading and does not follow
        // changes to the system's time.
        static QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started.elapsed();
    };
}

QByteArray WebSessions::randomToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // 16 random bytes from the system's generator become 32 hex characters, which fit a cookie or
    // header unescaped.
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

QByteArray WebSessions::open(const QString &administrator)
{
    // Sessions left to expire are dropped here, so that they do not pile up.
    const qint64 now = clock_();
    sessions_.removeIf([now](const auto &entry) { return now - entry.value().lastUse >= IdleLimitMs; });
    QByteArray token = randomToken();
    sessions_.insert(token, WebSession{administrator, randomToken(), now});
    return token;
}

const WebSession *WebSessions::find(const QByteArray &token, bool touch)
{
    const auto found = sessions_.find(token);
    if (found == sessions_.end())
        return nullptr;
    const qint64 now = clock_();
    if (now - found->lastUse >= IdleLimitMs) {
        sessions_.erase(found);
        return nullptr;
    }
    if (touch)
        found->lastUse = now;
    // Points into the table: use it before the next open() or close().
    return &*found;
}

void WebSessions::close(const QByteArray &token)
{
    sessions_.remove(token);
}

void LoginThrottle::forgetOld(Record &record, qint64 now) const
{
    // Failures are appended in time order, so the first one still inside the window ends the
    // search.
    while (!record.failures.isEmpty() && now - record.failures.first() >= WindowMs)
        record.failures.removeFirst();
}

bool LoginThrottle::isLockedOut(const QString &address)
{
    const auto found = records_.find(address);
    if (found == records_.end())
        return false;
    const qint64 now = clock_();
    if (now < found->lockedUntil)
        return true;
    forgetOld(*found, now);
    if (found->failures.isEmpty())
        records_.erase(found);
    return false;
}

qint64 LoginThrottle::administratorWaitMs(const QString &administrator)
{
    const AdministratorRecord record = administrators_.value(administrator);
    if (record.failures < FreeAdministratorFailures)
        return 0;
    // The first failure past the free ones waits FirstDelayMs, the next twice that, then four
    // times, up to MaxDelayMs; the cap of 30 bounds the shift.
    const int doublings = std::min(record.failures - FreeAdministratorFailures, 30);
    const qint64 delay = std::min(FirstDelayMs << doublings, MaxDelayMs);
    return std::max<qint64>(0, record.lastFailure + delay - clock_());
}

void LoginThrottle::recordSuccess(const QString &administrator)
{
    administrators_.remove(administrator);
}

void LoginThrottle::recordFailure(const QString &address, const QString &administrator)
{
    const qint64 now = clock_();
    // Whatever number a failed login named, the table keeps it only while
    // its failures count.
    administrators_.removeIf([now](const auto &entry) { return now - entry.value().lastFailure >= ForgetAdministratorMs; });
    AdministratorRecord &tried = administrators_[administrator];
    ++tried.failures;
    tried.lastFailure = now;

    // Addresses whose failures have all aged out are forgotten, so that many
    // addresses cannot make the table grow without bound.
    records_.removeIf([this, now](auto entry) {
        forgetOld(entry.value(), now);
        // A locked address has no failures left in its list, so without the time check another
        // address's failure would lift its lockout.
        return entry.value().failures.isEmpty() && now >= entry.value().lockedUntil;
    });
    // That sweep also dropped this address's old failures.
    Record &record = records_[address];
    record.failures.append(now);
    if (record.failures.size() >= MaxFailures) {
        record.lockedUntil = now + LockoutMs;
        record.failures.clear();
    }
}
