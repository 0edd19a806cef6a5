#include "support/SeatedPlayers.h"

#include "protocol/ClientContext.h"
#include "server/TMainForm.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

namespace {
constexpr int SitDown = 1;
constexpr int NoteToSeat = 99;
const QByteArray NoteFrame = QByteArrayLiteral("000799*");
} // namespace

void SeatedPlayers::Player::send(int command, const QByteArray &payload)
{
    sendAs(command, table, seat, payload);
}

void SeatedPlayers::Player::sendAs(int command, int table, int seat, const QByteArray &payload)
{
    client.send(clientFrame(command, table, seat, payload));
}

SeatedPlayers::SeatedPlayers(TMainForm &form) : form_(form)
{
    Room &room = form.room();
    form.dispatcher().add(SitDown, [&room](ClientContext &sender, const ClientFrame &frame) {
        if (!room.isInRoom(frame.table, frame.seat) || room.seat(frame.table, frame.seat).occupied())
            return;
        room.takeSeat(frame.table, frame.seat, sender.link, frame.payload);
        room.UpdateOnlineCount(SeatChange::SatDown);
    });
}

SeatedPlayers::Player &SeatedPlayers::connect()
{
    auto &player = *players_.emplace_back(std::make_unique<Player>(form_.protocolServer().serverPort()));
    readFrame(player.client);
    return player;
}

SeatedPlayers::Player *SeatedPlayers::sit(int table, int seat, const QByteArray &name)
{
    return sit(connect(), table, seat, name);
}

SeatedPlayers::Player *SeatedPlayers::sit(Player &player, int table, int seat, const QByteArray &name)
{
    player.sendAs(SitDown, table, seat, name);
    const Room &room = form_.room();
    const bool taken = QTest::qWaitFor([&] {
        return room.isInRoom(table, seat) && room.seat(table, seat).occupied() && room.seat(table, seat).PlayerName == name;
    });
    if (!taken)
        return nullptr;
    player.table = table;
    player.seat = seat;
    return &player;
}

QByteArrayList SeatedPlayers::heard(Player &player)
{
    player.send(NoteToSeat);
    QByteArrayList frames;
    for (;;) {
        const QByteArray frame = readFrame(player.client);
        if (frame == NoteFrame)
            return frames;
        if (frame.size() < 6) {
            frames << QByteArrayLiteral("<no note came back>");
            return frames;
        }
        frames << frame;
    }
}

bool SeatedPlayers::sendHandled(Player &player, const QByteArray &frame)
{
    auto *traffic = form_.findChild<QPlainTextEdit *>(QStringLiteral("txtChat"));
    const int revisionBefore = traffic->document()->revision();
    player.client.send(frame);
    return QTest::qWaitFor([&] {
        return traffic->document()->revision() > revisionBefore
               && traffic->document()->lastBlock().text().endsWith(QLatin1String(frame));
    });
}

QByteArray SeatedPlayers::clientFrame(int command, int table, int seat, const QByteArray &payload)
{
    const QByteArray body = QByteArray::number(command).rightJustified(2, '0')
                            + QByteArray::number(table).rightJustified(2, '0') + QByteArray::number(seat) + payload;
    return QByteArray::number(body.size() + 4).rightJustified(4, '0') + body;
}

QByteArray SeatedPlayers::serverFrame(const QByteArray &command, const QByteArray &payload)
{
    return QByteArray::number(payload.size() + 6).rightJustified(4, '0') + command + payload;
}

QByteArray SeatedPlayers::readFrame(RawClient &client)
{
    const QByteArray length = client.read(4);
    bool ok = false;
    const int size = length.toInt(&ok);
    if (length.size() < 4 || !ok || size < 4)
        return length;
    return length + client.read(size - 4);
}

namespace {
TMainForm &startedForm(TestRoom &room)
{
    TMainForm &form = room.activatedForm();
    form.BtnStartClick();
    return form;
}
} // namespace

ListeningRoom::ListeningRoom() : form(startedForm(room)), players(form)
{
}

SeatState ListeningRoom::state(int table, int seat) const
{
    return form.room().seat(table, seat).State;
}
