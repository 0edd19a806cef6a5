// Cutting a connection's bytes into frames: the receive step fed chunk by
// chunk, with recording handlers for every command a client may send.

#include "common/Gbk.h"
#include "data/DatabaseError.h"
#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/FrameCutter.h"
#include "protocol/ProtocolServer.h"
#include "support/FixedResolver.h"
#include "support/RecordingObserver.h"
#include "support/Wire.h"

#include <QTcpSocket>
#include <QTest>

using Wire::clientFrame;

namespace {

// One receive step with nothing but bytes around it: the connection is a
// socket that never connected, so closing it only marks it closing.
struct ReceiveRig
{
    // Runs after all members exist, so the lambdas may capture this and write into observer and
    // handled. The rig must therefore stay where it was built: the callbacks keep its address.
    ReceiveRig()
    {
        // Switched on because receive() compares the number of traffic lines with the number of
        // chunks.
        server.setTrafficLines(true);
        QObject::connect(&server, &ProtocolServer::trafficLine, [this](const QByteArray &line) {
            observer.trafficLine(line);
        });
        // An exception thrown by a handler comes out of the server as this signal. Its text lands
        // in observer.errors, where the tests look for it.
        QObject::connect(&server, &ProtocolServer::handlerFailed, [this](const std::exception &error) {
            observer.errorText(QString::fromUtf8(error.what()), ErrorSource::Room);
        });
        // 20, 21, 23 and 50 are left out on purpose: the row about commands without a handler
        // needs them unregistered.
        for (int command : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 88, 99})
            dispatcher.add(command, [this](ClientContext &sender, const ClientFrame &frame) {
                // One readable entry per handled frame: command, table and seat, then the raw
                // payload behind the bar, as in "14 2 3 |hello". The rows spell their expectations
                // in this form.
                handled << QByteArray::number(frame.command) + ' ' + QByteArray::number(frame.table) + ' '
                               + QByteArray::number(frame.seat) + " |" + frame.payload;
                // Leaving and quitting close the connection behind them.
                if (frame.command == 2 || frame.command == 15)
                    sender.closeRequested = true;
            });
    }

    // Order matters from here on: server is built from dispatcher and resolver, and context from
    // the address of link, so each must be declared after what it refers to. Destruction runs
    // backwards, so server goes before the observer its signals write to.
    RecordingObserver observer;
    Dispatcher dispatcher;
    FixedResolver resolver;
    ProtocolServer server{dispatcher, resolver};
    ClientLink link{new QTcpSocket, ClientLink::DefaultUnsentLimit};
    ClientContext context{&link};
    QByteArrayList handled;
};

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once for every
// row that one adds.
class FrameCutterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void receive_data();
    void receive();
    void handlerFailureLosesOnlyItsFrame_data();
    void handlerFailureLosesOnlyItsFrame();
    void announcedLength_data();
    void announcedLength();
    void serverFrame_data();
    void serverFrame();
};

// Each row gives the chunks to feed, the entries the handlers should record, the bytes that should
// remain buffered and whether the connection should end up closing.
void FrameCutterTest::receive_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("handled");
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<bool>("closed");

    // A client frame is four digits of length, two of command, two of table and one of seat, then
    // the payload. The length counts the whole frame: this one is 000903000, and the chat below is
    // 9 + 5 = 14 bytes long.
    const QByteArray tableList = clientFrame(3, 0, 0);
    const QByteArray chat = clientFrame(14, 2, 3, "hello");

    QTest::newRow("two frames in one chunk")
        << QByteArrayList{tableList + chat} << QByteArrayList{"3 0 0 |", "14 2 3 |hello"} << QByteArray() << false;
    // The cuts fall inside the length (00) and inside the table number (14140), so neither field
    // may be read before all of its bytes are there.
    QTest::newRow("a frame over three chunks")
        << QByteArrayList{chat.left(2), chat.mid(2, 5), chat.mid(7)} << QByteArrayList{"14 2 3 |hello"}
        << QByteArray() << false;
    // 0009 is a valid length, so the cutter has to wait for the other five bytes. Compare 0008
    // further down, which closes at the same point.
    QTest::newRow("four bytes wait") << QByteArrayList{"0009"} << QByteArrayList{} << QByteArray("0009") << false;
    QTest::newRow("one byte waits") << QByteArrayList{"0"} << QByteArrayList{} << QByteArray("0") << false;
    QTest::newRow("exactly nine bytes, empty payload")
        << QByteArrayList{"000903000"} << QByteArrayList{"3 0 0 |"} << QByteArray() << false;
    // 13 of the 14 announced bytes: the header is complete and valid, yet nothing may reach a
    // handler or leave the buffer.
    QTest::newRow("short of its length") << QByteArrayList{chat.chopped(1)} << QByteArrayList{} << chat.chopped(1)
                                         << false;
    QTest::newRow("a frame and the start of the next")
        << QByteArrayList{tableList + "0012"} << QByteArrayList{"3 0 0 |"} << QByteArray("0012") << false;
    QTest::newRow("commands without a handler are consumed")
        << QByteArrayList{clientFrame(20, 1, 1, "x") + clientFrame(21, 1, 1) + clientFrame(23, 1, 1, "yy")
                          + clientFrame(50, 1, 1) + tableList}
        << QByteArrayList{"3 0 0 |"} << QByteArray() << false;
    QTest::newRow("leave drops what follows in its chunk")
        << QByteArrayList{clientFrame(2, 1, 1, "1500") + tableList + "00"} << QByteArrayList{"2 1 1 |1500"}
        << QByteArray() << true;
    QTest::newRow("quit drops what follows in its chunk")
        << QByteArrayList{clientFrame(15, 3, 4) + chat} << QByteArrayList{"15 3 4 |"} << QByteArray() << true;
    // The size is given because the bytes contain NULs, where a plain literal would end. They
    // begin with 0009 so that a cutter looking for headers inside a payload would be caught.
    const QByteArray binary("0009;\0\xff\0", 8);
    QTest::newRow("payload bytes are not parsed")
        << QByteArrayList{clientFrame(14, 1, 1, binary)} << QByteArrayList{"14 1 1 |" + binary} << QByteArray()
        << false;

    // Input that cannot be a frame closes the connection and drops its
    // buffer, as soon as the header shows it.
    QTest::newRow("length not digits") << QByteArrayList{"abcde"} << QByteArrayList{} << QByteArray() << true;
    QTest::newRow("four bytes that are not digits") << QByteArrayList{"abcd"} << QByteArrayList{} << QByteArray()
                                                    << true;
    QTest::newRow("four bytes below nine") << QByteArrayList{"0008"} << QByteArrayList{} << QByteArray() << true;
    // Two and three letters are kept; the fourth byte completes the length field and brings the
    // verdict.
    QTest::newRow("not digits, completed to four")
        << QByteArrayList{"ab", "c", "d"} << QByteArrayList{} << QByteArray() << true;
    QTest::newRow("three letters wait") << QByteArrayList{"abc"} << QByteArrayList{} << QByteArray("abc") << false;
    QTest::newRow("a frame, then four letters")
        << QByteArrayList{tableList + "wxyz"} << QByteArrayList{"3 0 0 |"} << QByteArray() << true;
    // A lenient number parser such as QByteArray::toInt would read +009, and the blank form in the
    // next row, as 9. Both rows hold the cutter to digits alone.
    QTest::newRow("length with a sign") << QByteArrayList{"+00903000"} << QByteArrayList{} << QByteArray() << true;
    QTest::newRow("length with a blank") << QByteArrayList{" 00903000"} << QByteArrayList{} << QByteArray() << true;
    QTest::newRow("length below nine") << QByteArrayList{"000803000"} << QByteArrayList{} << QByteArray() << true;
    QTest::newRow("length zero") << QByteArrayList{"00000"} << QByteArrayList{} << QByteArray() << true;
    QTest::newRow("command not digits") << QByteArrayList{"0009a3000"} << QByteArrayList{} << QByteArray() << true;
    QTest::newRow("table not digits") << QByteArrayList{"000903x00"} << QByteArrayList{} << QByteArray() << true;
    QTest::newRow("seat not digits") << QByteArrayList{"00090300-"} << QByteArrayList{} << QByteArray() << true;
    // The frame before the bad bytes is still handled, the good one behind them is not: there is
    // no search for the next valid header.
    QTest::newRow("malformed behind a good frame")
        << QByteArrayList{tableList + "zzzzz" + tableList} << QByteArrayList{"3 0 0 |"} << QByteArray() << true;
    // 0012 passes as a length and waits; the table field x1 is refused once the second chunk
    // brings it.
    QTest::newRow("malformed header completed by a later chunk")
        << QByteArrayList{"0012", "14x1hello"} << QByteArrayList{} << QByteArray() << true;
}

void FrameCutterTest::receive()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, handled);
    QFETCH(QByteArray, left);
    QFETCH(bool, closed);

    ReceiveRig rig;
    for (const QByteArray &chunk : chunks)
        rig.server.receive(rig.context, chunk);
    QCOMPARE(rig.handled, handled);
    QCOMPARE(rig.context.RecvBuffer, left);
    QCOMPARE(rig.link.isClosing(), closed);
    // One traffic line per chunk, whatever the chunk held.
    QCOMPARE(rig.observer.trafficLines.size(), chunks.size());
    // Malformed input closes the connection without being reported as a handler failure.
    QVERIFY(rig.observer.errors.isEmpty());
}

void FrameCutterTest::handlerFailureLosesOnlyItsFrame_data()
{
    QTest::addColumn<bool>("databaseFailure");
    QTest::newRow("database error") << true;
    QTest::newRow("number that does not parse") << false;
}

void FrameCutterTest::handlerFailureLosesOnlyItsFrame()
{
    QFETCH(bool, databaseFailure);
    ReceiveRig rig;
    // Takes the place of the recording handler for 22, so a settlement leaves no entry in handled.
    rig.dispatcher.add(22, [databaseFailure](ClientContext &, const ClientFrame &) {
        if (databaseFailure)
            throw DatabaseError(QStringLiteral("disk I/O error"));
        throw std::invalid_argument("not a whole number: 12x");
    });

    // A settlement and a table list in one chunk: the table list must not
    // wait for a chunk the client has no reason to send.
    rig.server.receive(rig.context, clientFrame(22, 2, 1, "12x") + clientFrame(3, 0, 0) + "0009");
    QCOMPARE(rig.handled, QByteArrayList{"3 0 0 |"});
    QCOMPARE(rig.context.RecvBuffer, QByteArray("0009"));
    QCOMPARE(rig.observer.errors,
             QStringList{databaseFailure ? QStringLiteral("disk I/O error") : QStringLiteral("not a whole number: 12x")});
    QVERIFY(!rig.link.isClosing());

    // Completes the 0009 left over from the first chunk, which shows that buffer and connection
    // still work after the failure.
    rig.server.receive(rig.context, "03000");
    QCOMPARE(rig.handled, (QByteArrayList{"3 0 0 |", "3 0 0 |"}));
}

// -1 stands for no value. Too few bytes and bad bytes give the same result, so it cannot tell
// waiting from malformed.
void FrameCutterTest::announcedLength_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::newRow("shortest") << QByteArray("0009") << 9;
    QTest::newRow("longest") << QByteArray("9999") << 9999;
    QTest::newRow("below a header") << QByteArray("0008") << -1;
    QTest::newRow("three digits so far") << QByteArray("001") << -1;
    QTest::newRow("hexadecimal") << QByteArray("00a0") << -1;
    // The literal is split because the digits after \xb5 would otherwise be taken into the hex
    // escape.
    QTest::newRow("high byte") << QByteArray("\xb5" "009") << -1;
}

void FrameCutterTest::announcedLength()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QCOMPARE(FrameCutter::announcedLength(bytes).value_or(-1), length);
}

void FrameCutterTest::serverFrame_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");

    // Two bytes per character in GBK, so this ends at 10000 bytes, with every character starting
    // at an even offset.
    QByteArray wide;
    while (wide.size() < 10000)
        wide += Gbk::literal(u"中");
    QTest::newRow("greeting") << 90 << QByteArray("10") << QByteArray("00089010");
    QTest::newRow("empty payload") << 99 << QByteArray() << QByteArray("000699");
    QTest::newRow("result code") << 16 << QByteArray("0") << QByteArray("0007160");
    // Four digits of length and two of command leave 9999 - 6 = 9993 bytes for the payload.
    QTest::newRow("longest payload") << 14 << QByteArray(9993, 'x') << "999914" + QByteArray(9993, 'x');
    QTest::newRow("over-long payload is cut") << 14 << QByteArray(12000, 'x') << "999914" + QByteArray(9993, 'x');
    // 9993 bytes would end in half a character: the whole character goes.
    QTest::newRow("cut at a whole character") << 14 << wide << "999814" + wide.left(9992);
    // The payload is a lone first byte, well under the bound: only cutting looks at character
    // borders, so the length is 6 + 1 = 7.
    QTest::newRow("half a character within the bound goes as it came")
        << 5 << Gbk::literal(u"中").left(1) << "000705" + Gbk::literal(u"中").left(1);
}

void FrameCutterTest::serverFrame()
{
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(ServerFrame::build(command, payload), frame);
}

QTEST_GUILESS_MAIN(FrameCutterTest)
#include "tst_framecutter.moc"
