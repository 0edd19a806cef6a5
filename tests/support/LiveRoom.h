#pragma once
// A test room that listens from its first activation (SYS2 on), with greeted
// raw clients and a look at what the operator sees.

#include "support/RawClient.h"
#include "support/TestRoom.h"

#include <QStringList>
#include <memory>

class TMainForm;

class LiveRoom
{
public:
    explicit LiveRoom(ServerSettings settings = TestRoom::defaultSettings(),
                      TestRoom::Backend backend = TestRoom::Backend::Sqlite);

    // A connected client that has read its greeting.
    std::unique_ptr<RawClient> client();
    // Sends one client frame and reads the next server frame.
    QByteArray ask(RawClient &client, const QByteArray &frame);

    // The last line of the traffic list.
    QString lastTrafficLine() const;
    QStringList errors() const;

    TestRoom room;
    TMainForm &form;
};
