#pragma once
// What a RoomHost tells the views that watch it: the operator's window, the
// headless program's log, tests that record it. Every call comes on the
// room's thread, inside the event that caused it; an observer shows or
// records and returns, and never runs an event loop. Each call does nothing
// by default, so that an observer implements what it shows.

#include "room/Room.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// Where a failure came from, for a log that sorts them.
enum class ErrorSource { Room, Network, Database };
// How much a failure cost, for a log an operator filters by level: a warning
// the room works around, an error that lost what was asked (a start that
// cannot go on, a write that did not happen).
enum class ErrorLevel { Warning, Error };
// How a game login (16) ended.
enum class LoginResult { Accepted, WrongPassword, UnknownName, AlreadySeated };

class RoomObserver
{
public:
    virtual ~RoomObserver() = default;

    // The SYSINI row's name and texts are in (the switches follow).
    virtual void settingsLoaded() {}
    // The tree is rebuilt: tables 1 to tableCount, the first noPointTables of
    // them not counting points, every seat "<空位>".
    virtual void roomRebuilt(int /*tableCount*/, int /*noPointTables*/) {}
    // A seat's node shows a new name (GBK bytes).
    virtual void seatRenamed(int /*table*/, int /*seat*/, const QByteArray & /*name*/) {}
    // After a sit-down or a departure: the count of open connections, not
    // counting one whose handler asked for it to be closed (02, 15).
    virtual void onlineCountChanged(int /*connections*/, SeatChange /*change*/) {}
    // A client connection opened or went away: the open connections now.
    virtual void connectionsChanged(int /*connections*/) {}
    // The same with the peer ("192.0.2.7:50123") and, for a close, its cause.
    virtual void connectionOpened(const QString & /*peer*/, int /*connections*/) {}
    virtual void connectionClosed(const QString & /*peer*/, const QString & /*cause*/, int /*connections*/) {}
    // A connection beyond a cap was closed at once: the first of a burst of
    // the same text, then one line with the count of the rest.
    virtual void connectionRefused(const QString & /*text*/) {}
    // The game port stopped accepting (out of descriptors), once until it
    // accepts again; a failure for the general error display unless the
    // observer shows it otherwise.
    virtual void acceptingPaused(const QString &text) { errorText(text, ErrorSource::Network); }
    virtual void acceptingResumed(const QString & /*text*/) {}
    // The room listens on the address and port / no longer listens.
    virtual void listeningStarted(const QHostAddress & /*address*/, quint16 /*port*/) {}
    virtual void listeningStopped() {}
    // One line of the traffic list, GBK bytes, passwords already masked.
    virtual void trafficLine(const QByteArray & /*line*/) {}
    // From a CoalescingObserver instead of each line: this many lines joined
    // the host's traffic list since it last told.
    virtual void trafficLinesAdded(int /*count*/) {}
    // A failure for the general error display: one event, the driver's text
    // without secrets (it may hold more than one line).
    virtual void errorText(const QString & /*text*/, ErrorSource /*source*/) {}
    // The same failure with its level, for an observer that logs by level;
    // by default it is told as errorText.
    virtual void failure(const QString &text, ErrorSource source, ErrorLevel /*level*/) { errorText(text, source); }
    // A game login of the account (GBK bytes, as sent) from the peer's
    // address and how it ended; never the password.
    virtual void loginAttempted(const QByteArray & /*name*/, const QByteArray & /*peerAddress*/, LoginResult /*result*/)
    {
    }
};
