#pragma once
// The room's log for a program without a window: one line per event through
// the logging categories kestravon.room, kestravon.net and kestravon.db, so
// that QT_LOGGING_RULES chooses what is written. Each connection and close
// comes at debug level (off by default), logins and refused connections at
// info; a failure that cost the room something (a start that cannot go on,
// a lost write, a listener out of descriptors) is critical or error, the
// journal's "err", and one it works around a warning, each on one line.

#include "room/RoomObserver.h"

#include <QLoggingCategory>

class RoomHost;

Q_DECLARE_LOGGING_CATEGORY(roomLog)
Q_DECLARE_LOGGING_CATEGORY(netLog)
Q_DECLARE_LOGGING_CATEGORY(dbLog)

class RoomLog : public RoomObserver
{
public:
    // The format of every line: with a time stamp on a terminal or in a
    // file, without one (and with the journal's priority) when standard
    // error is the systemd journal, which stamps each line itself.
    // QT_MESSAGE_PATTERN still overrides it.
    static void setUpFormat();
    // A text of several lines (a driver's message) as one line.
    static QString oneLine(const QString &text);
    // The program starts or ends; a termination signal stops it; SIGHUP is
    // ignored.
    static void started(const RoomHost &host);
    static void ended();
    static void stopping(int signalNumber);
    static void hangUpIgnored();

    void roomRebuilt(int tableCount, int noPointTables) override;
    void onlineCountChanged(int connections, SeatChange change) override;
    void connectionOpened(const QString &peer, int connections) override;
    void connectionClosed(const QString &peer, const QString &cause, int connections) override;
    void connectionRefused(const QString &text) override;
    void acceptingPaused(const QString &text) override;
    void acceptingResumed(const QString &text) override;
    void listeningStarted(const QHostAddress &address, quint16 port) override;
    void listeningStopped() override;
    void failure(const QString &text, ErrorSource source, ErrorLevel level) override;
    void loginAttempted(const QByteArray &name, const QByteArray &peerAddress, LoginResult result) override;
};
