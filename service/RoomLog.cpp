/*
 * Writes the room's events as log lines: each method picks one of three categories and a level,
 * and the category's threshold decides whether the line appears. The class holds no state, so the
 * methods need no order among themselves. Text from outside is reshaped first where it could break
 * a line: oneLine() folds failure messages and shownName() escapes login names.
 */
#include "service/RoomLog.h"

#include "common/Gbk.h"
#include "protocol/Endpoint.h"
#include "room/RoomHost.h"

#include <QDir>
#include <QStringList>

#include <csignal>

// Debug lines are off unless QT_LOGGING_RULES turns them on.
Q_LOGGING_CATEGORY(roomLog, "kestravon.room", QtInfoMsg)
Q_LOGGING_CATEGORY(netLog, "kestravon.net", QtInfoMsg)
Q_LOGGING_CATEGORY(dbLog, "kestravon.db", QtInfoMsg)

namespace {
using Category = const QLoggingCategory &(*)();

// Returns the function that Q_LOGGING_CATEGORY defines, a form the qCWarning() family takes. Room
// and any value outside the cases end at roomLog.
Category categoryOf(ErrorSource source)
{
    switch (source) {
    case ErrorSource::Network:
        return netLog;
    case ErrorSource::Database:
        return dbLog;
    case ErrorSource::Room:
        break;
    }
    return roomLog;
}

QString loginOutcome(LoginResult result)
{
    switch (result) {
    case LoginResult::Accepted:
        return QStringLiteral("accepted");
    case LoginResult::WrongPassword:
        return QStringLiteral("refused, wrong password");
    case LoginResult::UnknownName:
        return QStringLiteral("refused, no such account");
    case LoginResult::AlreadySeated:
        return QStringLiteral("refused, already seated");
    }
    return QString();
}

// A name a client sent, quoted, with control characters shown as escapes:
// it may hold any byte but the field separator, a line break included.
QString shownName(const QByteArray &name)
{
    // Decoding comes before escaping because the second byte of a GBK character can equal a
    // backslash. Escaping the backslash too keeps names apart: a line feed shows as \x0a, those
    // four characters typed out as \x5cx0a.
    QString shown;
    for (const QChar c : Gbk::toDisplay(name)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return QLatin1Char('"') + shown + QLatin1Char('"');
}
} // namespace

void RoomLog::setUpFormat()
{
    // systemd sets this variable when it connects a service's output to the journal. The number in
    // angle brackets is the syslog priority: a warning starts with <4>, a critical line with <3>.
    if (qEnvironmentVariableIsSet("JOURNAL_STREAM"))
        qSetMessagePattern(QStringLiteral("<%{if-debug}7%{endif}%{if-info}6%{endif}%{if-warning}4%{endif}"
                                          "%{if-critical}3%{endif}%{if-fatal}2%{endif}>%{category}: %{message}"));
    else
        qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{category} %{type}: %{message}"));
}

QString RoomLog::oneLine(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    // Trimming can empty a line that split() kept, so blanks are dropped once more: the lines "a",
    // " " and "b" become "a; b".
    lines.removeAll(QString());
    return lines.join(QStringLiteral("; "));
}

void RoomLog::started(const RoomHost &host)
{
    // The path shown is the room's directory only if CommandLine::take() has already entered it.
    qCInfo(roomLog).noquote() << QStringLiteral("kestravon %1 started in %2: room \"%3\" of port %4")
                                     .arg(QStringLiteral(KP_VERSION), QDir::currentPath(), host.settings().PLAYROOM)
                                     .arg(host.port());
}

void RoomLog::ended()
{
    qCInfo(roomLog) << "stopped";
}

void RoomLog::stopping(int signalNumber)
{
    // Any number but SIGINT reads as SIGTERM, which holds while terminationRequested() carries
    // just these two.
    qCInfo(roomLog).noquote() << (signalNumber == SIGINT ? "SIGINT" : "SIGTERM") << "received: stopping";
}

void RoomLog::hangUpIgnored()
{
    qCInfo(roomLog) << "SIGHUP received: there is nothing to reload; going on";
}

void RoomLog::roomRebuilt(int tableCount, int noPointTables)
{
    qCDebug(roomLog).noquote() << QStringLiteral("%1 tables, %2 of them without points, every seat free")
                                     .arg(tableCount)
                                     .arg(noPointTables);
}

void RoomLog::onlineCountChanged(int connections, SeatChange change)
{
    // QDebug puts the space between the pieces, so the texts end at the semicolon: "a player left;
    // 7 connections".
    qCDebug(roomLog).noquote() << (change == SeatChange::SatDown ? QStringLiteral("a player sat down;")
                                                                 : QStringLiteral("a player left;"))
                               << connections << "connections";
}

void RoomLog::connectionOpened(const QString &peer, int connections)
{
    // Shown only with a rule such as kestravon.net.debug=true.
    qCDebug(netLog).noquote() << QStringLiteral("connection from %1; %2 connections").arg(peer).arg(connections);
}

void RoomLog::connectionClosed(const QString &peer, const QString &cause, int connections)
{
    qCDebug(netLog).noquote()
        << QStringLiteral("connection from %1 closed: %2; %3 connections").arg(peer, cause).arg(connections);
}

void RoomLog::connectionRefused(const QString &text)
{
    // Written as given, without oneLine(): the caller passes a single line.
    qCInfo(netLog).noquote() << text;
}

void RoomLog::acceptingPaused(const QString &text)
{
    qCCritical(netLog).noquote() << text;
}

void RoomLog::acceptingResumed(const QString &text)
{
    qCInfo(netLog).noquote() << text;
}

void RoomLog::listeningStarted(const QHostAddress &address, quint16 port)
{
    qCInfo(netLog).noquote() << QStringLiteral("listening on ") + endpointText(address, port);
}

void RoomLog::listeningStopped()
{
    qCInfo(netLog) << "stopped listening; closing the connections";
}

void RoomLog::failure(const QString &text, ErrorSource source, ErrorLevel level)
{
    // Source and level act independently: a Database error is critical in kestravon.db, and any
    // other level there is a warning.
    if (level == ErrorLevel::Error)
        qCCritical(categoryOf(source)).noquote() << oneLine(text);
    else
        qCWarning(categoryOf(source)).noquote() << oneLine(text);
}

void RoomLog::loginAttempted(const QByteArray &name, const QByteArray &peerAddress, LoginResult result)
{
    // One arg() call fills all three places in a single pass, so a name containing "%2" stays as
    // it is. Chained calls would put the address into it.
    qCInfo(roomLog).noquote() << QStringLiteral("login of %1 from %2: %3")
                                     .arg(shownName(name), QString::fromLatin1(peerAddress), loginOutcome(result));
}
