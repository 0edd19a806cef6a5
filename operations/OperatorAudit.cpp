/*
 * Builds the texts of each audited change and delivers them. The entry functions pair a Chinese
 * text for SYSLOG with an English audit line; write() stores the first inside the change's
 * transaction, and announce() logs the second after the commit and then tells the one change
 * listener. The listener is shared by the whole process under a mutex, since changes commit on
 * several threads. logToSystemLog() reroutes the audit category alone by installing a message
 * handler.
 */
#include "operations/OperatorAudit.h"

#include "data/LogStore.h"
#include "operations/AuditedChange.h"

#include <QStringList>
#include <QThread>

#include <mutex>

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(auditLog, "kestravon.audit", QtInfoMsg)

namespace OperatorAudit {

namespace {
// The user at the terminal (also under sudo), else the one the process runs as.
QString loginUser()
{
    // getlogin() gives null without a controlling terminal, as in a scheduled job; the process's
    // user is taken then, and a user without a passwd entry appears as the bare number.
    if (const char *login = getlogin())
        return QString::fromLocal8Bit(login);
    if (const passwd *entry = getpwuid(getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(getuid());
}

// A name as the audit line shows it: a control character (a line break in
// a name given to kpdb) cannot start a line of its own.
QString shown(const QString &text)
{
    // A name of bob, a line break and root comes out as "bob?root", quotes included, on one line.
    QString clean = text;
    for (QChar &character : clean)
        if (character.category() == QChar::Other_Control)
            character = QLatin1Char('?');
    return QLatin1Char('"') + clean + QLatin1Char('"');
}

// The handler that was installed before toSystemLog; it is set by logToSystemLog() and gets every
// line of another category.
QtMessageHandler otherLines = nullptr;

// Set on one thread, told from the threads that commit changes (a room's
// database lanes).
struct ChangeListener
{
    std::mutex mutex;
    QObject *context = nullptr;
    std::function<void(Kind)> listener;
};

ChangeListener &changeListener()
{
    // Built on first use, which C++ makes safe when several threads arrive at once.
    static ChangeListener listener;
    return listener;
}

void toSystemLog(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (qstrcmp(context.category, auditLog().categoryName()) != 0) {
        otherLines(type, context, text);
        return;
    }
    // Warning, critical and fatal messages all become LOG_WARNING.
    const int priority = type == QtInfoMsg ? LOG_INFO : type == QtDebugMsg ? LOG_DEBUG : LOG_WARNING;
    // The text is passed as an argument and not as the format, so a percent sign in a name is
    // printed as it stands.
    syslog(priority, "%s: %s", context.category, text.toUtf8().constData());
}
} // namespace

void logToSystemLog(const char *program)
{
    // openlog() may keep the pointer instead of a copy, so program must stay valid as long as
    // lines are logged.
    openlog(program, LOG_PID, LOG_USER);
    otherLines = qInstallMessageHandler(toSystemLog);
}

Actor Actor::administrator(const QString &number, bool audited)
{
    return {number, audited};
}

Actor Actor::window(bool audited)
{
    return {QStringLiteral("窗口"), audited};
}

Actor Actor::kpdb(bool audited)
{
    return {QStringLiteral("kpdb:") + loginUser(), audited};
}

Entry credited(const QString &name, qint64 amount, const QString &balance)
{
    // The two texts order their places differently: the log names the user first, the line the
    // amount. For 500 points to alice with 1500 after, the line reads: credited 500 points to
    // "alice", balance 1500.
    return {Kind::Credit, QStringLiteral("用户 %1 加 %2 点，余额 %3").arg(name).arg(amount).arg(balance),
            QStringLiteral("credited %1 points to %2, balance %3").arg(amount).arg(shown(name), balance)};
}

Entry debited(const QString &name, qint64 amount, const QString &balance)
{
    return {Kind::Debit, QStringLiteral("用户 %1 减 %2 点，余额 %3").arg(name).arg(amount).arg(balance),
            QStringLiteral("debited %1 points from %2, balance %3").arg(amount).arg(shown(name), balance)};
}

Entry transferred(const QString &source, const QString &target, qint64 amount, const QString &sourceBalance,
                  const QString &targetBalance)
{
    return {Kind::Transfer, QStringLiteral("用户 %1 转移 %2 点到 %3，余额 %4 和 %5")
                .arg(source)
                .arg(amount)
                .arg(target, sourceBalance, targetBalance),
            QStringLiteral("moved %1 points from %2 to %3, balances %4 and %5")
                .arg(amount)
                .arg(shown(source), shown(target), sourceBalance, targetBalance)};
}

Entry accountAdded(const QString &name, qint64 counts)
{
    return {Kind::AccountAdded, QStringLiteral("新用户 %1，点数 %2").arg(name).arg(counts),
            QStringLiteral("added the account %1 with %2 points").arg(shown(name)).arg(counts)};
}

Entry accountRemoved(const QString &name, const QString &balance)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the name is not taken
    // for the balance's place.
    return {Kind::AccountRemoved, QStringLiteral("删除用户 %1，余额 %2").arg(name, balance),
            QStringLiteral("removed the account %1, whose balance was %2").arg(shown(name), balance)};
}

Entry playerPassword(const QString &name)
{
    return {Kind::PlayerPassword, QStringLiteral("用户 %1 修改密码").arg(name),
            QStringLiteral("set a new password for the account %1").arg(shown(name))};
}

Entry administratorPassword(const QString &number)
{
    return {Kind::AdministratorPassword, QStringLiteral("管理员 %1 修改密码").arg(number),
            QStringLiteral("set a new password for administrator %1").arg(number)};
}

Entry parametersSaved(qint64 port, const QString &bonus, const QString &counts, const QString &noPoint,
                      const QList<qint32> &switches)
{
    // The switches keep the order of the list: 1, 0 and 3 become "1 0 3".
    QStringList values;
    for (qint32 value : switches)
        values << QString::number(value);
    const QString switchText = values.join(QLatin1Char(' '));
    // arg(port) uses up %1, so the four-argument call after it fills %2 to %5 in order.
    return {Kind::Parameters, QStringLiteral("端口 %1 参数修改：百分率 %2，几点游戏 %3，不计点桌数 %4，开关 %5")
                .arg(port)
                .arg(bonus, counts, noPoint, switchText),
            QStringLiteral("saved the parameters of port %1: house percentage %2, level %3, tables without points %4,"
                           " switches %5")
                .arg(port)
                .arg(bonus, counts, noPoint, switchText)};
}

Entry cardsIssued(qint64 count, qint64 points)
{
    return {Kind::CardsIssued, QStringLiteral("发卡 %1 张，每张 %2 点").arg(count).arg(points),
            QStringLiteral("issued %1 cards of %2 points each").arg(count).arg(points)};
}

Entry tablesSaved(qint64 port, qint32 tables)
{
    // Port and tables are passed in opposite order because the English text puts the tables first.
    return {Kind::Tables, QStringLiteral("端口 %1 桌数改为 %2").arg(port).arg(tables),
            QStringLiteral("saved %1 tables for the room of port %2").arg(tables).arg(port)};
}

Entry cardsVoided(int count, const QStringList &cards)
{
    // An empty list stands for every new card, so the entry gives the count without numbers.
    if (cards.isEmpty())
        return {Kind::CardsVoided, QStringLiteral("作废全部新卡 %1 张").arg(count), QStringLiteral("voided all %1 new cards").arg(count)};
    const QString numbers = cards.join(QLatin1Char(' '));
    return {Kind::CardsVoided, QStringLiteral("作废 %1 张卡：%2").arg(count).arg(numbers),
            QStringLiteral("voided %1 cards: %2").arg(count).arg(numbers)};
}

void write(QueryObject &query, const Actor &actor, const Entry &entry)
{
    LogStore(query).add(actor.name, entry.log);
}

// record() calls this only when there is an entry, so a change made with the audit off reaches
// neither the log nor the listener.
void announce(const Actor &actor, const Entry &entry)
{
    // noquote() keeps QDebug from quoting and escaping the whole line, whose names already carry
    // their quotes.
    qCInfo(auditLog).noquote() << actor.name + QStringLiteral(": ") + entry.line;
    ChangeListener &told = changeListener();
    // The lock is held while a listener on this thread runs. The mutex is not recursive, so that
    // listener must not itself announce a change or call setChangeListener().
    const std::lock_guard lock(told.mutex);
    if (!told.listener)
        return;
    // The context is a bare pointer that is read here, so its owner has to clear the listener
    // before the object is destroyed. From another thread the call is queued with its own copies
    // of listener and kind and needs neither the lock nor the shared state later.
    if (told.context->thread() == QThread::currentThread()) {
        told.listener(entry.kind);
        return;
    }
    // Dropped by Qt when the context is gone by then.
    QMetaObject::invokeMethod(told.context, [listener = told.listener, kind = entry.kind] { listener(kind); },
                              Qt::QueuedConnection);
}

void setChangeListener(QObject *context, std::function<void(Kind)> listener)
{
    ChangeListener &told = changeListener();
    const std::lock_guard lock(told.mutex);
    // The context is chosen before the next line moves the listener away, since the test needs it
    // intact. Both are set or cleared together, so announce() can rely on a context whenever there
    // is a listener. A call already queued still reaches the earlier listener.
    told.context = listener ? context : nullptr;
    told.listener = listener ? std::move(listener) : nullptr;
}

} // namespace OperatorAudit
