#include "support/LiveRoom.h"

#include "server/ErrorDisplay.h"
#include "server/TMainForm.h"
#include "support/Wire.h"

#include <QPlainTextEdit>

namespace {
ServerSettings listening(ServerSettings settings)
{
    settings.SYS2 = 1;
    return settings;
}
} // namespace

LiveRoom::LiveRoom(ServerSettings settings, TestRoom::Backend backend)
    : room(listening(settings), 0, backend), form(room.activatedForm())
{
}

std::unique_ptr<RawClient> LiveRoom::client()
{
    return Wire::greetedClient(room.serverPort());
}

QByteArray LiveRoom::ask(RawClient &client, const QByteArray &frame)
{
    client.send(frame);
    return Wire::readFrame(client);
}

QString LiveRoom::lastTrafficLine() const
{
    return form.findChild<QPlainTextEdit *>(QStringLiteral("txtChat"))->toPlainText().split(QLatin1Char('\n')).last();
}

QStringList LiveRoom::errors() const
{
    return form.errorDisplay().texts();
}
