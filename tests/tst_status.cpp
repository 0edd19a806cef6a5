// The status display: the 20-phase cycle of the status timer, the stopped
// texts, the automatic hiding of the main window, the status bar's panels.

#include "server/StatusCycle.h"
#include "server/TMainForm.h"
#include "server/TextTrayIcon.h"
#include "support/TestRoom.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

namespace {
const StatusCycle::Banners TestBanners{QStringLiteral("first banner"), QStringLiteral("second banner")};

// One row of the cycle: what panel 0 shows (empty: unchanged), what panel 1
// and the tray show while running (panel 1 empty: unchanged).
struct Phase
{
    const char *panel0;
    const char16_t *panel1;
    const char16_t *tray;
};

const Phase Cycle[StatusCycle::Phases] = {
    {"first banner", u"运行中", u"\rK"},
    {"", u"", u"K"},
    {"", u"", u"K\rE"},
    {"", u"运行中.", u"E"},
    {"", u"", u"E\rS"},
    {"", u"", u"S"},
    {"", u"运行中..", u"S\rT"},
    {"", u"", u"T"},
    {"", u"", u"T\rR"},
    {"", u"", u"R"},
    {"", u"运行中...", u"R\rA"},
    {"second banner", u"", u"A"},
    {"", u"", u"A\rV"},
    {"", u"运行中....", u"V"},
    {"", u"", u"V\rO"},
    {"", u"", u"O"},
    {"", u"运行中.....", u"O\rN"},
    {"", u"", u"N"},
    {"", u"", u"N\r"},
    {"", u"运行中......", u""},
};

std::optional<QString> unlessEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A window whose status timer the test drives itself, tick by tick.
struct DrivenRoom
{
    TestRoom room;
    TMainForm &form;

    explicit DrivenRoom(const ServerSettings &settings = TestRoom::defaultSettings())
        : room(settings), form(stoppedTimer(room))
    {
        room.activatedForm(true);
    }

    static TMainForm &stoppedTimer(TestRoom &room)
    {
        TMainForm &form = room.form(true);
        form.findChild<QTimer *>(QStringLiteral("Timer"))->stop();
        return form;
    }

    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            form.TimerTimer();
    }
    QString panel1() const { return form.statusPanel(1); }
    QString tray() { return form.trayIcon().text(); }
};
} // namespace

class StatusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wholeCycle_data();
    void wholeCycle();
    void timerAndPanels();
    void stoppedTextsAtFirstActivation();
    void startInMidCycle();
    void stopShowsStoppedAtOnce();
    void ruleAHidesOnceAtFirstPhase4_data();
    void ruleAHidesOnceAtFirstPhase4();
    void ruleBHidesOnceMoreAfterTheOperatorShowsTheWindow();
    void bannersTellRoomPortAndVersion();
};

void StatusTest::wholeCycle_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("running") << true;
    QTest::newRow("stopped") << false;
}

// Two full turns from phase 1, straight from the cycle's function.
void StatusTest::wholeCycle()
{
    QFETCH(bool, running);
    StatusCycle::State state;
    const StatusCycle::Conditions conditions{running, 0, 0, true};
    for (int turn = 0; turn < 2 * StatusCycle::Phases; ++turn) {
        const int phase = turn % StatusCycle::Phases + 1;
        const Phase &row = Cycle[phase - 1];
        QCOMPARE(state.phase, phase);
        const StatusCycle::Tick tick = StatusCycle::tick(state, conditions, TestBanners);
        QCOMPARE(tick.panel0, unlessEmpty(QString::fromLatin1(row.panel0)));
        QCOMPARE(tick.panel1, running ? unlessEmpty(QString::fromUtf16(row.panel1)) : std::nullopt);
        QCOMPARE(tick.trayText, running ? std::optional<QString>(QString::fromUtf16(row.tray)) : std::nullopt);
        QVERIFY(!tick.hideWindow);
        state = tick.next;
    }
}

void StatusTest::timerAndPanels()
{
    TestRoom room;
    TMainForm &form = room.form();
    auto *timer = form.findChild<QTimer *>(QStringLiteral("Timer"));
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 500);
    const struct
    {
        const char *name;
        int width;
        Qt::Alignment alignment;
    } panels[] = {{"StatusPanel0", 380, Qt::AlignHCenter}, {"StatusPanel1", 50, Qt::AlignLeft}};
    for (const auto &panel : panels) {
        auto *label = form.findChild<QLabel *>(QLatin1String(panel.name));
        QVERIFY(label);
        QCOMPARE(label->width(), panel.width);
        QCOMPARE(label->alignment() & Qt::AlignHorizontal_Mask, panel.alignment);
        QCOMPARE(label->text(), QString());
    }
}

void StatusTest::stoppedTextsAtFirstActivation()
{
    DrivenRoom r;
    QCOMPARE(r.form.statusPanel(0), StatusCycle::firstBanner(QStringLiteral("测试房间"), r.room.port()));
    QCOMPARE(r.panel1(), QStringLiteral("停止"));
    QCOMPARE(r.tray(), QStringLiteral("Kv"));
    // Stopped, the timer leaves panel 1 and the tray alone.
    r.tick(StatusCycle::Phases);
    QCOMPARE(r.panel1(), QStringLiteral("停止"));
    QCOMPARE(r.tray(), QStringLiteral("Kv"));
}

// Started with phase 6 next: the marquee picks up at "S", panel 1 stays
// "停止" until phase 7 writes it.
void StatusTest::startInMidCycle()
{
    DrivenRoom r;
    r.tick(5);
    r.form.BtnStartClick();
    QCOMPARE(r.form.runningFlag(), 1);
    QCOMPARE(r.panel1(), QStringLiteral("停止"));
    QCOMPARE(r.tray(), QStringLiteral("Kv"));
    r.tick();
    QCOMPARE(r.tray(), QStringLiteral("S"));
    QCOMPARE(r.panel1(), QStringLiteral("停止"));
    r.tick();
    QCOMPARE(r.tray(), QStringLiteral("S\rT"));
    QCOMPARE(r.panel1(), QStringLiteral("运行中.."));
    for (int phase = 8; phase <= StatusCycle::Phases + 1; ++phase) {
        r.tick();
        QCOMPARE(r.tray(), QString::fromUtf16(Cycle[(phase - 1) % StatusCycle::Phases].tray));
    }
    QCOMPARE(r.panel1(), QStringLiteral("运行中"));
}

void StatusTest::stopShowsStoppedAtOnce()
{
    DrivenRoom r;
    r.form.BtnStartClick();
    r.tick(7);
    QCOMPARE(r.panel1(), QStringLiteral("运行中.."));
    r.room.prompt.answer({true});
    r.form.BtnStartClick();
    QCOMPARE(r.form.runningFlag(), 0);
    QCOMPARE(r.panel1(), QStringLiteral("停止"));
    QCOMPARE(r.tray(), QStringLiteral("Kv"));
    // Phases 8 to 7 again: panel 0 goes on changing, the rest stays.
    for (int phase = 8; phase < 8 + StatusCycle::Phases; ++phase) {
        r.tick();
        QCOMPARE(r.panel1(), QStringLiteral("停止"));
        QCOMPARE(r.tray(), QStringLiteral("Kv"));
        if (phase == 12)
            QCOMPARE(r.form.statusPanel(0), StatusCycle::secondBanner(QStringLiteral(KP_VERSION), 4));
    }
    QCOMPARE(r.form.statusPanel(0), StatusCycle::firstBanner(QStringLiteral("测试房间"), r.room.port()));
}

void StatusTest::ruleAHidesOnceAtFirstPhase4_data()
{
    QTest::addColumn<qint32>("sys3");
    QTest::addColumn<int>("switchedOnAtPhase");
    QTest::addColumn<int>("operatorHidesAtTick");
    QTest::addColumn<int>("hiddenAtTick");
    QTest::newRow("switch on from the start") << 1 << 0 << 0 << 4;
    // The rule counts as done although there was nothing to hide.
    QTest::newRow("already hidden at phase 4") << 1 << 0 << 3 << 4;
    // Saved by the operator after the first phase 4: the next one hides.
    QTest::newRow("switched on later") << 0 << 9 << 0 << 24;
    QTest::newRow("a switch of 2 is off") << 2 << 0 << 0 << 0;
}

void StatusTest::ruleAHidesOnceAtFirstPhase4()
{
    QFETCH(qint32, sys3);
    QFETCH(int, switchedOnAtPhase);
    QFETCH(int, operatorHidesAtTick);
    QFETCH(int, hiddenAtTick);
    DrivenRoom r(TestRoom::withSwitches(0, 0, sys3, 0));
    for (int tick = 1; tick <= 3 * StatusCycle::Phases; ++tick) {
        if (tick == switchedOnAtPhase)
            r.form.settings().SYS3 = 1;
        r.tick();
        if (tick == operatorHidesAtTick) {
            r.form.hideWindow();
            continue;
        }
        QCOMPARE(r.form.isShowing(), tick != hiddenAtTick);
        if (!r.form.isShowing())
            r.form.showWindow();
    }
}

// Rule A hides the window at the first phase 4; while it stays hidden rule
// B waits. Shown again by the operator, it is hidden once more at the next
// phase 6, and after that stays as the operator leaves it.
void StatusTest::ruleBHidesOnceMoreAfterTheOperatorShowsTheWindow()
{
    DrivenRoom r(TestRoom::withSwitches(0, 1, 1, 0));
    QCOMPARE(r.form.runningFlag(), 1);
    r.tick(4);
    QVERIFY(!r.form.isShowing());
    r.tick(StatusCycle::Phases);
    QVERIFY(!r.form.isShowing());
    // Phase 5 is next: the operator shows the window, phase 6 hides it.
    r.form.showWindow();
    r.tick();
    QVERIFY(r.form.isShowing());
    r.tick();
    QVERIFY(!r.form.isShowing());
    r.form.showWindow();
    for (int i = 0; i < 2 * StatusCycle::Phases; ++i) {
        r.tick();
        QVERIFY(r.form.isShowing());
    }
}

void StatusTest::bannersTellRoomPortAndVersion()
{
    DrivenRoom r;
    r.form.BtnStartClick();
    const quint16 port = r.room.serverPort();
    QVERIFY(port != 0);
    r.tick();
    QCOMPARE(r.form.statusPanel(0), StatusCycle::firstBanner(QStringLiteral("测试房间"), port));
    QVERIFY(r.form.statusPanel(0).contains(QStringLiteral("测试房间")));
    QVERIFY(r.form.statusPanel(0).contains(QString::number(port)));
    r.tick(11);
    QCOMPARE(r.form.statusPanel(0), StatusCycle::secondBanner(QStringLiteral(KP_VERSION), 4));
    QVERIFY(r.form.statusPanel(0).contains(QStringLiteral(KP_VERSION)));
}

QTEST_MAIN(StatusTest)
#include "tst_status.moc"
