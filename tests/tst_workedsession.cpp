// The worked session of docs/protocol.md: two players from the greeting to a
// settled hand, played against a real room (real sockets, a free port,
// a fresh database). The test writes down every frame that crossed the wire
// and compares that transcript with the document's marked block, so the
// document cannot drift from the server.
//
// After a deliberate change of what the room sends, rewrite the block with
//   cd build && KP_WRITE_WORKED_SESSION=1 ctest -R tst_workedsession
// and read the diff of docs/protocol.md before committing it.
//
// A transcript only shows what the room sent, so a few frames are also
// worked out by hand, and the balances the prose states are the ones those
// frames carry: a room that settles wrongly fails here, also while the block
// is being rewritten.

#include "common/Gbk.h"
#include "support/LiveRoom.h"
#include "support/Wire.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <memory>
#include <utility>

using Wire::clientFrame;
using Wire::gbk;

namespace {

const QString BeginMarker = QStringLiteral("<!-- worked-session: begin -->");
const QString EndMarker = QStringLiteral("<!-- worked-session: end -->");
const char *const RegenerateHint = "cd build && KP_WRITE_WORKED_SESSION=1 ctest -R tst_workedsession";

struct Player
{
    QString name;
    std::unique_ptr<RawClient> client;
    QByteArray lastReceived;
};

// The balances the hand leaves, worked by hand: bob's loss is written as he
// reports it; alice reports 1100, a gain of 100 of which the house keeps 5 %.
const QByteArray BobAfterHand = "900";
const QByteArray AliceAfterHand = "1095";
// Every player of the seat list after a leave: COUNTS × 500.
const QByteArray CountsTimes500 = "5000";

// Every frame as it went over the wire, one line each, with GBK text shown
// as its characters: "alice → frame" she sent, "alice ← frame" she received.
class Transcript
{
public:
    explicit Transcript(LiveRoom &live) : live_(live) {}

    // A note opens a step; "\n" starts a new comment line.
    void note(const QString &text)
    {
        lines_ << QString();
        for (const QString &line : text.split(QLatin1Char('\n')))
            lines_ << (line.isEmpty() ? QStringLiteral("#") : QStringLiteral("# ") + line);
    }

    // A new connection for the player, and the greeting it receives.
    void connect(Player &player)
    {
        player.client = std::make_unique<RawClient>(live_.room.serverPort());
        // A refused connect (the machine out of ports, say) must not pass
        // for a missing greeting.
        lines_ << player.name + (player.client->isConnected() ? QStringLiteral(" → (connects)")
                                                               : QStringLiteral(" → (cannot connect)"));
        lines_ << received(player, Wire::readFrame(*player.client));
    }

    // Sends a frame and reads the number of frames each listener is due,
    // in the order given. A frame that comes short or late shows as a
    // difference in the transcript.
    void send(Player &sender, const QByteArray &frame, std::initializer_list<std::pair<Player *, int>> listeners)
    {
        sender.client->send(frame);
        lines_ << sender.name + QStringLiteral(" → ") + Gbk::toDisplay(frame);
        for (const auto &[listener, frames] : listeners)
            for (int i = 0; i < frames; ++i)
                lines_ << received(*listener, Wire::readFrame(*listener->client));
    }

    // The frame the player received last must be the one worked by hand.
    void expect(const Player &player, const QByteArray &handWorked, const char *what)
    {
        if (player.lastReceived != handWorked)
            faults_ << QStringLiteral("%1: the room sent %2, worked by hand it is %3")
                           .arg(QLatin1String(what), Gbk::toDisplay(player.lastReceived), Gbk::toDisplay(handWorked));
    }

    void closedByServer(Player &player)
    {
        const bool closed = player.client->waitClosed();
        lines_ << player.name + (closed ? QStringLiteral(" ← (the server closes the connection)")
                                        : QStringLiteral(" ← (the connection stays open)"));
    }

    // Whatever arrived unasked shows at the end, so that an extra frame
    // fails the comparison too.
    void finish(std::initializer_list<Player *> players)
    {
        for (Player *player : players) {
            const QByteArray rest = player->client->available();
            if (!rest.isEmpty())
                lines_ << received(*player, rest) + QStringLiteral("   (unexpected)");
        }
    }

    QString block() const
    {
        return QStringLiteral("```text") + lines_.join(QLatin1Char('\n')) + QStringLiteral("\n```\n");
    }

    QStringList faults() const { return faults_; }

private:
    static QString received(Player &player, const QByteArray &bytes)
    {
        player.lastReceived = bytes;
        return player.name + QStringLiteral(" ← ") + Gbk::toDisplay(bytes);
    }

    LiveRoom &live_;
    QStringList lines_;
    QStringList faults_;
};

struct PlayedSession
{
    QString block;
    QStringList faults;
};

// The session: table 2 counts points, COUNTS is 10 and BONUS 5.
PlayedSession playSession()
{
    LiveRoom live;
    live.room.addAccount(QStringLiteral("alice"), QStringLiteral("rose"), 1000);
    live.room.addAccount(QStringLiteral("bob"), QStringLiteral("tulip"), 1000);
    Transcript t(live);
    Player alice{QStringLiteral("alice"), nullptr, {}};
    Player bob{QStringLiteral("bob"), nullptr, {}};

    t.note(QStringLiteral("The room has four tables; table 1 counts no points, tables 2 to 4 do. COUNTS is 10, BONUS 5.\n"
                          "The operator has made the accounts alice (password rose) and bob (tulip), 1000 points each.\n"
                          "\n"
                          "alice connects. Before she sends anything the room greets her with COUNTS."));
    t.connect(alice);

    t.note(QStringLiteral("She logs in (16; table and seat digits unused). The reply: code 1 and her balance."));
    t.send(alice, clientFrame(16, 0, 0, "alice;rose;"), {{&alice, 1}});
    t.expect(alice, "00111611000", "alice's first login");

    t.note(QStringLiteral("She sits down at table 2, seat 1, under her login name. The seat list goes to the whole\n"
                          "table (only her): name;points; for seats 1 to 4, a free seat as <空位>;0;."));
    t.send(alice, clientFrame(1, 2, 1, "alice"), {{&alice, 1}});

    t.note(QStringLiteral("bob connects, logs in and takes seat 2. The new seat list goes to both, seat 1 first."));
    t.connect(bob);
    t.send(bob, clientFrame(16, 0, 0, "bob;tulip;"), {{&bob, 1}});
    t.send(bob, clientFrame(1, 2, 2, "bob"), {{&alice, 1}, {&bob, 1}});
    t.expect(bob, "004401alice;1000;bob;1000;" + gbk(u"<空位>;0;<空位>;0;"), "the seat list after bob sat down");

    t.note(QStringLiteral("Both are ready: each 04 goes to the whole table with the sender's seat digit."));
    t.send(alice, clientFrame(4, 2, 1), {{&alice, 1}, {&bob, 1}});
    t.send(bob, clientFrame(4, 2, 2), {{&alice, 1}, {&bob, 1}});

    t.note(QStringLiteral("alice's client starts the hand. The payload (here 31) is the clients' own: the server\n"
                          "passes it on unchanged to every occupied seat and marks every occupied seat playing."));
    t.send(alice, clientFrame(5, 2, 1, "31"), {{&alice, 1}, {&bob, 1}});

    t.note(QStringLiteral("bob acts (06): the whole table hears it, tagged with his seat. alice acts with 13, which\n"
                          "reaches everyone but her."));
    t.send(bob, clientFrame(6, 2, 2), {{&alice, 1}, {&bob, 1}});
    t.send(alice, clientFrame(13, 2, 1), {{&bob, 1}});

    t.note(QStringLiteral("bob chats. The line is his seat name, 说道： and his message; each Chinese character is two\n"
                          "bytes."));
    t.send(bob, clientFrame(14, 2, 2, gbk(u"好牌")), {{&alice, 1}, {&bob, 1}});
    t.expect(alice, "001914bob" + gbk(u"说道：好牌"), "bob's chat line");

    t.note(QStringLiteral("The hand is over: alice won 100 points, bob lost 100. Each client reports its new balance\n"
                          "(22). Nothing ever comes back. Both seats are ready again; bob's %1 is written as it is,\n"
                          "alice's gain of 100 less the house's 5 % (5 points): %2.")
               .arg(QLatin1String(BobAfterHand), QLatin1String(AliceAfterHand)));
    t.send(alice, clientFrame(22, 2, 1, "1100"), {});
    t.send(bob, clientFrame(22, 2, 2, BobAfterHand), {});

    t.note(QStringLiteral("alice leaves the table between hands (02; the payload is unused then). She hears nothing\n"
                          "and the server closes her connection. bob receives the seat list without her, in which\n"
                          "every player shows COUNTS × 500 (%1), not a balance.")
               .arg(QLatin1String(CountsTimes500)));
    t.send(alice, clientFrame(2, 2, 1), {{&bob, 1}});
    t.expect(bob, "004201" + gbk(u"<空位>;0;") + "bob;" + CountsTimes500 + gbk(u";<空位>;0;<空位>;0;"),
             "the seat list after alice left");
    t.closedByServer(alice);
    t.finish({&alice});

    t.note(QStringLiteral("To learn her balance alice connects again and logs in. (While her name sat at exactly one\n"
                          "seat, a login under it was answered 162, without a balance.)"));
    t.connect(alice);
    t.send(alice, clientFrame(16, 0, 0, "alice;rose;"), {{&alice, 1}});
    t.expect(alice, "0011161" + AliceAfterHand, "alice's login after the hand");

    t.note(QStringLiteral("bob quits (15): he alone hears of it, and the server closes his connection. A fresh\n"
                          "connection's login shows what his settlement wrote."));
    t.send(bob, clientFrame(15, 2, 2), {{&bob, 1}});
    t.closedByServer(bob);
    t.finish({&bob});
    t.connect(bob);
    t.send(bob, clientFrame(16, 0, 0, "bob;tulip;"), {{&bob, 1}});
    t.expect(bob, "0010161" + BobAfterHand, "bob's login after the hand");
    t.finish({&alice, &bob});
    return {t.block(), t.faults()};
}

struct MarkedBlock
{
    QString before, block, after;
};

std::optional<MarkedBlock> markedBlock(const QString &document)
{
    const qsizetype begin = document.indexOf(BeginMarker);
    const qsizetype end = document.indexOf(EndMarker);
    if (begin < 0 || end < begin)
        return std::nullopt;
    const qsizetype blockStart = begin + BeginMarker.size() + 1;
    return MarkedBlock{document.left(blockStart), document.mid(blockStart, end - blockStart), document.mid(end)};
}

// The first line in which the two texts differ, shown from both sides.
QString firstDifference(const QString &documented, const QString &played)
{
    const QStringList a = documented.split(QLatin1Char('\n'));
    const QStringList b = played.split(QLatin1Char('\n'));
    qsizetype i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return QStringLiteral("The first difference is in line %1 of the block:\n  document: %2\n  room:     %3")
        .arg(i + 1)
        .arg(i < a.size() ? a[i] : QStringLiteral("(end)"), i < b.size() ? b[i] : QStringLiteral("(end)"));
}

} // namespace

class WorkedSessionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void documentShowsWhatTheRoomSends();
};

void WorkedSessionTest::documentShowsWhatTheRoomSends()
{
    QFile file(QStringLiteral(KP_PROTOCOL_DOC));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName() + QStringLiteral(": ") + file.errorString()));
    const QString document = QString::fromUtf8(file.readAll());
    file.close();
    const std::optional<MarkedBlock> marked = markedBlock(document);
    QVERIFY2(marked, qPrintable(file.fileName() + QStringLiteral(" lacks the lines ") + BeginMarker +
                                QStringLiteral(" and ") + EndMarker));
    const PlayedSession played = playSession();
    // Before any rewrite: a block must never be written from a wrong room.
    if (!played.faults.isEmpty())
        QFAIL(qPrintable(QStringLiteral("The room does not play the session as worked by hand:\n  ")
                         + played.faults.join(QStringLiteral("\n  "))));

    if (qEnvironmentVariableIsSet("KP_WRITE_WORKED_SESSION")) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write((marked->before + played.block + marked->after).toUtf8());
        qInfo("rewrote the worked session in %s", qPrintable(file.fileName()));
        return;
    }
    if (marked->block != played.block)
        QFAIL(qPrintable(QStringLiteral("%1: the worked session no longer shows what the room sends.\n%2\n"
                                        "If the change is intended, regenerate the block with\n  %3\n"
                                        "and review the diff of docs/protocol.md.")
                             .arg(file.fileName(), firstDifference(marked->block, played.block),
                                  QLatin1String(RegenerateHint))));
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    WorkedSessionTest test;
    return TestRoom::runSuite(test, argc, argv);
}
#include "tst_workedsession.moc"
