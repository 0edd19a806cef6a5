#include "support/LiveRoom.h"

#include "common/Gbk.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "support/Wire.h"

namespace {
ServerSettings listening(ServerSettings settings)
{
    settings.SYS2 = 1;
    return settings;
}

// With a window, its activation opens the room.
RoomHost &opened(TestRoom &room, LiveRoom::View view)
{
    return view == LiveRoom::View::Window ? room.activatedForm().host() : room.activatedHost();
}
} // namespace

LiveRoom::LiveRoom(ServerSettings settings, View view, TestRoom::Backend backend)
    : room(listening(settings), std::nullopt, backend)
    , host(opened(room, view))
    , form_(view == View::Window ? &room.form() : nullptr)
{
    // Said here: a room that does not listen shows in its tests only as
    // clients that read nothing.
    if (!host.isListening())
        qWarning("LiveRoom: the room does not listen: %s", qPrintable(errors().join(QLatin1Char('\n'))));
}

std::unique_ptr<RawClient> LiveRoom::client(int receiveBuffer)
{
    return Wire::greetedClient(room.serverPort(), receiveBuffer);
}

QByteArray LiveRoom::ask(RawClient &client, const QByteArray &frame)
{
    client.send(frame);
    return Wire::readFrame(client);
}

QString LiveRoom::lastTrafficLine() const
{
    const QByteArrayList &lines = room.observer.trafficLines;
    return lines.isEmpty() ? QString() : Gbk::toDisplay(lines.last());
}

QStringList LiveRoom::errors() const
{
    return room.observer.errors;
}
