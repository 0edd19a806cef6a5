#pragma once
// A test room that listens from its first activation (SYS2 on), with greeted
// raw clients and a look at what the room reported. Without a window the
// host is opened as the headless program opens it; with one, the window's
// activation opens it.

#include "support/RawClient.h"
#include "support/TestRoom.h"

#include <QStringList>
#include <memory>

class RoomHost;
class TMainForm;

class LiveRoom
{
public:
    enum class View { None, Window };

    explicit LiveRoom(ServerSettings settings = TestRoom::defaultSettings(), View view = View::None,
                      TestRoom::Backend backend = TestRoom::chosenBackend());

    // A connected client that has read its greeting; with a receive buffer,
    // one that fills up when it stops reading.
    std::unique_ptr<RawClient> client(int receiveBuffer = 0);
    // Sends one client frame and reads the next server frame.
    QByteArray ask(RawClient &client, const QByteArray &frame);

    // The last line of the traffic list.
    QString lastTrafficLine() const;
    QStringList errors() const;
    RecordingObserver &observer() { return room.observer; }
    // The window; only for a room made with View::Window.
    TMainForm &form() const { return *form_; }

    TestRoom room;
    RoomHost &host;

private:
    TMainForm *form_;
};
