// The traffic line: the receive buffer as the operator sees it, passwords
// hidden, and cut short when it grows too long.

#include "protocol/TrafficLine.h"
#include "support/Wire.h"

#include <QTest>

using Wire::clientFrame;
using Wire::gbk;

namespace {

// A client frame whose header is left as it is and whose payload shows as
// given: for partial frames the header keeps the full length.
QByteArray masked(const QByteArray &frame, const QByteArray &shownPayload)
{
    // The header is 9 bytes, its first 4 the length of the whole frame. A masked login still says
    // 22 (9 + 13 for "alice;secret;") although 17 bytes are shown.
    return frame.left(9) + shownPayload;
}

QByteArray lengthMarker(qsizetype fullLength)
{
    // The marker is encoded in GBK like the text of the line it is appended to; mixed encodings
    // would not compare equal.
    return gbk(u"…（全长 ") + QByteArray::number(fullLength) + gbk(u" 字节）");
}

} // namespace

// Checks the two steps of a traffic line as pure functions on bytes: maskPasswords() walks the
// buffer frame by frame and hides password fields by command, and render() adds the host name,
// masks, escapes line breaks and cuts. Expected values are built from the same frames as the
// input, so header and length always agree.
class TrafficLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void maskPasswords_data();
    void maskPasswords();
    void render_data();
    void render();
};

// The command decides which fields are hidden: the second for 16 and 17, the second and third for
// 18, the third for 88.
void TrafficLineTest::maskPasswords_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("shown");

    const QByteArray login = clientFrame(16, 0, 0, "alice;secret;");
    const QByteArray tableList = clientFrame(3, 0, 0);
    const QByteArray registration = clientFrame(17, 0, 0, "bob;pw;1;20;b@x.cn;123;456;789;");
    const QByteArray update = clientFrame(18, 0, 0, "bob;old;new;1;20;e;o;t;h;");
    const QByteArray card = clientFrame(88, 0, 0, "bob;C001;cardpw;");

    QTest::newRow("login") << login << masked(login, "alice;*;");
    // Nine header bytes and "alice;secr" have arrived. The part already there is hidden too, and
    // no closing semicolon is shown until it comes.
    QTest::newRow("login, password still arriving") << login.chopped(3) << masked(login, "alice;*");
    QTest::newRow("login, name still arriving") << login.left(12) << login.left(12);
    QTest::newRow("login, header only") << login.left(9) << login.left(9);
    QTest::newRow("login, length still arriving") << login.left(3) << login.left(3);
    QTest::newRow("login followed by more bytes")
        << login + tableList + "00" << masked(login, "alice;*;") + tableList + "00";
    // Everything between the first and the last semicolon counts as the password, so "ab;cd"
    // becomes one star and no part of it shows.
    QTest::newRow("login whose password holds ;")
        << clientFrame(16, 0, 0, "al;ab;cd;") << masked(clientFrame(16, 0, 0, "al;ab;cd;"), "al;*;");
    QTest::newRow("login with an empty password")
        << clientFrame(16, 0, 0, "al;;") << masked(clientFrame(16, 0, 0, "al;;"), "al;*;");
    QTest::newRow("login of a Chinese name")
        << clientFrame(16, 0, 0, gbk(u"张三;密码;")) << masked(clientFrame(16, 0, 0, gbk(u"张三;密码;")), gbk(u"张三;*;"));
    QTest::newRow("two logins") << login + login << masked(login, "alice;*;") + masked(login, "alice;*;");

    QTest::newRow("registration") << registration << masked(registration, "bob;*;1;20;b@x.cn;123;456;789;");
    QTest::newRow("registration, password still arriving") << registration.left(15) << masked(registration, "bob;*");
    QTest::newRow("profile update") << update << masked(update, "bob;*;*;1;20;e;o;t;h;");
    // 19 bytes end at "bob;old;ne": the old password is complete, the new one has begun, and each
    // gets its star.
    QTest::newRow("profile update, new password still arriving") << update.left(19) << masked(update, "bob;*;*");
    QTest::newRow("card") << card << masked(card, "bob;C001;*;");
    QTest::newRow("card, number still arriving") << card.left(15) << card.left(15);
    QTest::newRow("card, password to the end")
        << clientFrame(88, 0, 0, "bob;C001;cardpw") << masked(clientFrame(88, 0, 0, "bob;C001;cardpw"), "bob;C001;*");

    // Masking goes by the command, not by what a payload looks like, so 19 stays as it is.
    QTest::newRow("other commands as received")
        << clientFrame(14, 1, 2, "a;b;c") + clientFrame(19, 0, 0, "bob;pw")
        << clientFrame(14, 1, 2, "a;b;c") + clientFrame(19, 0, 0, "bob;pw");
    // Without a usable length the start of the next frame is unknown. The rest is dropped, as a
    // login in it could not be found and masked.
    QTest::newRow("frame after an unreadable length") << tableList + "xx12" + login << tableList;
    QTest::newRow("frame after a length below nine") << tableList + "0005abcd" + login << tableList;
    // The length 0012 covers these 12 bytes, so the walk reaches the login behind them.
    QTest::newRow("a frame with a bad command still gives the walk its length")
        << QByteArray("0012ab000xyz") + login << QByteArray("0012ab000xyz") + masked(login, "alice;*;");
}

void TrafficLineTest::maskPasswords()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, shown);
    QCOMPARE(TrafficLine::maskPasswords(buffer), shown);
}

void TrafficLineTest::render_data()
{
    QTest::addColumn<QByteArray>("hostName");
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QByteArray>("line");

    const QByteArray tableList = clientFrame(3, 0, 0);
    QTest::newRow("host name first") << QByteArray("player.example") << tableList
                                     << QByteArray("player.example:") + tableList;
    QTest::newRow("no host name") << QByteArray() << tableList << ":" + tableList;
    // The payload imitates a second line from a host "h2". Its line break must come out as visible
    // backslash sequences, or one client could make up a line of another.
    const QByteArray forged = Wire::clientFrame(14, 2, 1, "hi\r\nh2:0010140210");
    QTest::newRow("line breaks stay on the line")
        << QByteArray("h") << forged << "h:" + forged.left(forged.indexOf('\r')) + "\\r\\nh2:0010140210";

    // "h:" and a chat frame: 2 + 9 + payload bytes.
    const QByteArray fits = clientFrame(14, 1, 1, QByteArray(4096 - 11, 'a'));
    // The bound includes the host name and colon: 2 + 9 + 4085 = 4096.
    QTest::newRow("4 KiB fits") << QByteArray("h") << fits << "h:" + fits;
    const QByteArray over = clientFrame(14, 1, 1, QByteArray(4096 - 10, 'a'));
    // The marker comes on top of the 4096 bytes kept, and it tells the length before the cut.
    QTest::newRow("one byte over") << QByteArray("h") << over << ("h:" + over).left(4096) + lengthMarker(4097);

    // 4085 bytes of double-byte text after the header: the 4096th byte is
    // the first half of a character, which goes with the rest of it.
    QByteArray chinese;
    while (chinese.size() < 6000)
        chinese += gbk(u"中");
    const QByteArray wide = clientFrame(14, 1, 1, chinese);
    // 4085 is odd, so 2042 characters fill 4084 bytes and the cut falls at 2 + 9 + 4084 = 4095.
    // The full length is 2 + 6009 = 6011.
    QTest::newRow("cut at a whole character")
        << QByteArray("h") << wide << ("h:" + wide).left(4095) + lengthMarker(2 + wide.size());

    // The frame has 5014 bytes, but its masked line only 17, so nothing is cut and no marker
    // appears.
    const QByteArray longPassword = clientFrame(16, 0, 0, "bob;" + QByteArray(5000, 'p') + ';');
    QTest::newRow("measured after masking") << QByteArray("h") << longPassword << "h:" + masked(longPassword, "bob;*;");
}

void TrafficLineTest::render()
{
    QFETCH(QByteArray, hostName);
    QFETCH(QByteArray, buffer);
    QFETCH(QByteArray, line);
    QCOMPARE(TrafficLine::render(hostName, buffer), line);
}

// Only byte arrays are handled, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TrafficLineTest)
#include "tst_trafficline.moc"
