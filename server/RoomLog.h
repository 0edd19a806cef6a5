#pragma once
// The room's log for a program without a window: one line per event through
// the logging categories kestravon.room, kestravon.net and kestravon.db, so
// that QT_LOGGING_RULES chooses what is written. Each connection and close
// comes at debug level (off by default), a refused connection at info, a
// listener out of descriptors at error; other errors as warnings, each on
// one line.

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
    void errorText(const QString &text, ErrorSource source) override;
};
