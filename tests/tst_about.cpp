// The about box: its frame and texts, the link that changes colour under the
// mouse and opens the web page, and the three ways the main window shows it.

#include "about/TFormAbout.h"
#include "common/Rounding.h"
#include "server/TMainForm.h"
#include "support/Controls.h"
#include "support/TestRoom.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {
// The label's own palette is read, not painted pixels, so a colour change counts as soon as the
// box sets it.
QColor linkColour(const TFormAbout &about)
{
    return about.findChild<QLabel *>(QStringLiteral("LHttp"))->palette().color(QPalette::WindowText);
}

// Sends the move straight to the widget, without moving the real pointer. The call returns after
// the event is handled, so the colour can be checked at once.
void moveMouseOver(QWidget *widget)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
} // namespace

class AboutTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameAndTexts();
    void linkTurnsRedUnderTheMouse();
    void linkClickOpensTheAddress();
    void okAndCloseBoxClose();
    void mainWindowShowsItModally_data();
    void mainWindowShowsItModally();
};

void AboutTest::frameAndTexts()
{
    TFormAbout about;
    QCOMPARE(about.windowTitle(), QStringLiteral("关于梭哈"));
    QCOMPARE(about.size(), QSize(426, 270));
    // Equal minimum and maximum sizes keep the user from resizing the box.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QVERIFY(!(about.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(about.windowFlags() & Qt::WindowMinimizeButtonHint));
    // The box is centred on the primary screen before it is ever shown.
    QCOMPARE(about.pos(), centredOrigin(QGuiApplication::primaryScreen()->size(), about.frameGeometry().size()));
    QVERIFY(!about.isVisible());

    QStringList lines;
    for (const QLabel *label : about.findChildren<QLabel *>())
        lines << label->text();
    QVERIFY(lines.join(u'\n').contains(QStringLiteral(KP_VERSION)));
    auto *link = about.findChild<QLabel *>(QStringLiteral("LHttp"));
    QVERIFY(link);
    QCOMPARE(link->text(), TFormAbout::webAddress().toString());
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(linkColour(about), QColor(Qt::blue));
    auto *ok = about.findChild<QPushButton *>(QStringLiteral("BitBtn1"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("确定"));
}

void AboutTest::linkTurnsRedUnderTheMouse()
{
    TFormAbout about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto *link = about.findChild<QLabel *>(QStringLiteral("LHttp"));
    auto *title = about.findChild<QLabel *>(QStringLiteral("LTitle"));
    auto *ok = about.findChild<QPushButton *>(QStringLiteral("BitBtn1"));
    // The second round shows that the link can turn red again after it went back to blue.
    for (int round = 0; round < 2; ++round) {
        moveMouseOver(link);
        QCOMPARE(linkColour(about), QColor(Qt::red));
        moveMouseOver(&about);
        QCOMPARE(linkColour(about), QColor(Qt::blue));
        // Over another line or the button the move reaches the box itself.
        for (QWidget *other : {static_cast<QWidget *>(title), static_cast<QWidget *>(ok)}) {
            // Red first, so that the blue checked below is a change and not the colour left from
            // the last step.
            moveMouseOver(link);
            moveMouseOver(other);
            QCOMPARE(linkColour(about), QColor(Qt::blue));
        }
    }
}

void AboutTest::linkClickOpensTheAddress()
{
    TFormAbout about;
    QList<QUrl> opened;
    // Collects the addresses in a list, so that the test sees what a click would open.
    about.setUrlOpener([&](const QUrl &address) { opened << address; });
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.findChild<QLabel *>(QStringLiteral("LHttp")), Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{TFormAbout::webAddress()});
    QVERIFY(TFormAbout::webAddress().isValid());
    QCOMPARE(TFormAbout::webAddress().scheme(), QStringLiteral("https"));
    // Neither a left click on the title nor a right click on the link adds an address, so the
    // count stays at the 1 from the first click.
    QTest::mouseClick(about.findChild<QLabel *>(QStringLiteral("LTitle")), Qt::LeftButton);
    QTest::mouseClick(about.findChild<QLabel *>(QStringLiteral("LHttp")), Qt::RightButton);
    QCOMPARE(opened.size(), 1);
}

void AboutTest::okAndCloseBoxClose()
{
    TFormAbout about;
    about.show();
    click(&about, "BitBtn1");
    QVERIFY(!about.isVisible());
    // The same box can be shown again after OK has closed it, and is then closed through close().
    about.show();
    QVERIFY(about.close());
    QVERIFY(!about.isVisible());
}

void AboutTest::mainWindowShowsItModally_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("BtnAbout") << QStringLiteral("BtnAbout");
    QTest::newRow("main menu 关于...") << QStringLiteral("N7");
    QTest::newRow("tray menu 关于...") << QStringLiteral("N12");
}

// The window waits while the box is open; the box's OK lets it go on, and
// the room keeps what it had.
void AboutTest::mainWindowShowsItModally()
{
    QFETCH(QString, control);
    TestRoom room;
    TMainForm &form = room.activatedForm();
    TFormAbout &about = form.aboutBox();
    bool wasModal = false;
    // The click further down does not return while the modal box is open, so the check is queued
    // first and runs in the box's own event loop. It only records wasModal, because a failing
    // QVERIFY here would leave just the lambda.
    QTimer::singleShot(0, &about, [&] {
        wasModal = about.isVisible() && QApplication::activeModalWidget() == &about;
        click(&about, "BitBtn1");
    });
    // BtnAbout is found as a button; N7 and N12 are not, so they are triggered as actions.
    if (auto *button = form.findChild<QPushButton *>(control))
        QTest::mouseClick(button, Qt::LeftButton);
    else
        form.findChild<QAction *>(control)->trigger();
    QVERIFY(wasModal);
    QVERIFY(!about.isVisible());
    // The default settings have SYS2 off, so the server is still stopped after the box closes.
    QCOMPARE(form.statusPanel(1), QStringLiteral("停止"));
}

QTEST_MAIN(AboutTest)
#include "tst_about.moc"
