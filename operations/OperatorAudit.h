#pragma once
// The audit of operator changes: who changed what, the amount and the
// balance after, as one SYSLOG row written in the same transaction as the
// change and, once it is committed, one info line under kestravon.audit.
// A change that fails or changes nothing writes no row and no line.
//
// A room keeps the audit when its info.ini says [LOG] Operations=1; without
// it every change runs as it always did and nothing is written to SYSLOG.
// An entry never holds a password.
//
// Every operation that changes points, passwords, room parameters or cards
// takes the Actor and runs its change through record() (AuditedChange.h).

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

Q_DECLARE_LOGGING_CATEGORY(auditLog)

namespace OperatorAudit {

// Who makes a change (SYSLOG.SA), and whether the room keeps the audit.
struct Actor
{
    QString name;
    bool audited = false;

    // An administrator "001" to "005" of the window or the browser console.
    static Actor administrator(const QString &number, bool audited);
    // The window's operator before anyone unlocked it.
    static Actor window(bool audited);
    // kpdb, with the user who runs it: "kpdb:alice".
    static Actor kpdb(bool audited);
};

// What kind of change an entry is about, one for each entry below.
enum class Kind {
    Credit,
    Debit,
    Transfer,
    PlayerPassword,
    AdministratorPassword,
    Parameters,
    Tables,
    CardsIssued,
    CardsVoided,
    AccountAdded,
    AccountRemoved,
};
constexpr int Kinds = int(Kind::AccountRemoved) + 1;

// A change: its kind, as the log tab shows it (Chinese, SYSLOG.LOG) and as
// the audit line says it (English).
struct Entry
{
    Kind kind;
    QString log;
    QString line;
};

// The entries of the changes this system makes.
Entry credited(const QString &name, qint64 amount, const QString &balance);
Entry debited(const QString &name, qint64 amount, const QString &balance);
Entry transferred(const QString &source, const QString &target, qint64 amount, const QString &sourceBalance,
                  const QString &targetBalance);
Entry accountAdded(const QString &name, qint64 counts);
Entry accountRemoved(const QString &name, const QString &balance);
Entry playerPassword(const QString &name);
Entry administratorPassword(const QString &number);
// The values a save wrote on the port's SYSINI row.
Entry parametersSaved(qint64 port, const QString &bonus, const QString &counts, const QString &noPoint,
                      const QList<qint32> &switches);
Entry tablesSaved(qint64 port, qint32 tables);
Entry cardsIssued(qint64 count, qint64 points);
// The named cards, or every new one when none is named.
Entry cardsVoided(int count, const QStringList &cards);

// Sends the audit lines to the system log (syslog(3): the journal on a
// systemd machine, tagged with the program's name) instead of standard
// error; every other line goes where it went. For kpdb, whose terminal is
// told what was done already.
void logToSystemLog(const char *program);

// Told the kind of every committed change of this process, after its audit
// line: the room's figures count them. The listener runs on the thread of
// its context object (a change committed on a database lane is queued to
// it). One listener for the process; an empty one for none.
void setChangeListener(QObject *context, std::function<void(Kind)> listener);

} // namespace OperatorAudit
