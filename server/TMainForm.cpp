#include "server/TMainForm.h"

#include "about/TFormAbout.h"
#include "common/Gbk.h"
#include "common/Rounding.h"
#include "console/ConsoleContext.h"
#include "console/GbkLengthValidator.h"
#include "console/LogViewPage.h"
#include "console/OperatorPrompt.h"
#include "console/PlayerViewPage.h"
#include "console/PointsPage.h"
#include "console/SettingsPage.h"
#include "operations/OperationError.h"
#include "server/ConsoleLock.h"
#include "server/ErrorDisplay.h"
#include "server/RoomTree.h"
#include "server/RunControl.h"
#include "server/StatusPresenter.h"
#include "server/TextTrayIcon.h"
#include "server/TrafficList.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QPointer>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QString &Start = RunControl::StartCaption;
const QString &Stop = RunControl::StopCaption;

// Nothing but spaces and control characters: an operator message with
// nothing to say.
bool isBlank(const QString &text)
{
    // An empty string counts as blank too, since all_of is true for an empty range. Tabs and line
    // breaks are control characters, but an ideographic space (U+3000) is neither case, so a
    // message of those is sent.
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == QLatin1Char(' ') || c.category() == QChar::Other_Control; });
}
} // namespace

TMainForm::TMainForm(RoomHost &host, const Services &services, QWidget *parent)
    : QMainWindow(parent)
    , host_(host)
    , services_(services)
    , updates_(*this)
    , errors_(new ErrorDisplay(this))
    , tray_(new TextTrayIcon(services.trayAvailable, this))
    , runControl_(new RunControl(host, *services.prompt, this))
{
    // Registered before FormCreate loads the settings, so what the host reports while loading is
    // not missed. buildControls has to come in between, because settingsLoaded writes to the tray
    // and the settings page.
    host_.addObserver(updates_);
    buildControls();
    FormCreate();
    tray_->show();
    Timer->start();
}

TMainForm::~TMainForm()
{
    // The host outlives the window, so the observer must leave its list before the member updates_
    // is destroyed.
    host_.removeObserver(updates_);
}

// ---------------------------------------------------------------- controls

void TMainForm::buildControls()
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("梭哈服务器"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(468, 500);
    tray_->setHint(QStringLiteral("梭哈服务器"));
    // Menus and tabs come first because the run control and the console lock are given pointers to
    // their buttons and actions; the lock also needs the console context that buildTabs makes.
    // status_ must exist before connectRunControl, which connects a signal to it.
    buildMenus();
    buildTabs();
    status_ = new StatusPresenter(host_, *tray_, statusBar());
    about_ = new TFormAbout(this);
    connectRunControl();
    connectConsoleLock();
    connect(tray_, &TextTrayIcon::clicked, this, &TMainForm::TextTrayIconClick);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(StatusCycle::PeriodMs);
    connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);
}

QAction *TMainForm::addAction(QMenu *menu, const char *name, const QString &caption, bool enabled,
                              void (TMainForm::*handler)())
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(QLatin1String(name));
    action->setEnabled(enabled);
    // triggered carries a bool, which Qt drops for handlers without parameters. A null handler
    // leaves the entry unconnected.
    if (handler)
        connect(action, &QAction::triggered, this, handler);
    return action;
}

void TMainForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    QMenu *system = bar->addMenu(QStringLiteral("系统"));
    N1 = system->menuAction();
    N1->setObjectName(QStringLiteral("N1"));
    // The start and stop entries share one handler, which toggles, so the caption alone does not
    // decide what a click does. Both begin disabled; FormActivate calls the run control's enable()
    // after the host's activation.
    N2 = addAction(system, "N2", Start, false, &TMainForm::BtnStartClick);
    N3 = addAction(system, "N3", Stop, false, &TMainForm::BtnStartClick);
    system->addSeparator()->setObjectName(QStringLiteral("N8"));
    addAction(system, "N4", QStringLiteral("退出"), true, &TMainForm::BtnExitClick);

    QMenu *security = bar->addMenu(QStringLiteral("安全"));
    security->menuAction()->setObjectName(QStringLiteral("N11"));
    N9 = addAction(security, "N9", QStringLiteral("锁定"), true, &TMainForm::BtnLockClick);
    N10 = addAction(security, "N10", QStringLiteral("解锁"), false, &TMainForm::N10Click);

    QMenu *help = bar->addMenu(QStringLiteral("帮助"));
    help->menuAction()->setObjectName(QStringLiteral("N5"));
    addAction(help, "N6", QStringLiteral("帮助.."), true, nullptr);
    addAction(help, "N7", QStringLiteral("关于..."), true, &TMainForm::BtnAboutClick);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    N15 = addAction(PopupMenu, "N15", Start, false, &TMainForm::BtnStartClick);
    N16 = addAction(PopupMenu, "N16", Stop, false, &TMainForm::BtnStartClick);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N19"));
    N17 = addAction(PopupMenu, "N17", QStringLiteral("锁定"), true, &TMainForm::BtnLockClick);
    N18 = addAction(PopupMenu, "N18", QStringLiteral("解锁"), false, &TMainForm::N10Click);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N20"));
    addAction(PopupMenu, "N12", QStringLiteral("关于..."), true, &TMainForm::N12Click);
    addAction(PopupMenu, "N21", QStringLiteral("帮助..."), true, nullptr);
    PopupMenu->addSeparator()->setObjectName(QStringLiteral("N14"));
    addAction(PopupMenu, "N13", QStringLiteral("退出"), true, &TMainForm::BtnExitClick);
    tray_->setMenu(PopupMenu);
}

void TMainForm::buildTabs()
{
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->addTab(buildGameTab(), QStringLiteral("游戏桌面"));
    PageControl->addTab(buildMessageTab(), QStringLiteral("消息发送"));
    console_ = std::make_unique<ConsoleContext>(ConsoleContext{host_.desk(), *services_.prompt, host_.settings(),
                                                               host_.port(),
                                                               [this](const std::function<void()> &step) { guarded(step); },
                                                               OperatorAudit::Actor::window(host_.config().auditOperations)});
    playerView_ = new PlayerViewPage(*console_);
    settingsPage_ = new SettingsPage(*console_);
    PageControl->addTab(playerView_, QStringLiteral("玩家信息"));
    PageControl->addTab(new PointsPage(*console_), QStringLiteral("点数管理"));
    PageControl->addTab(settingsPage_, QStringLiteral("系统管理"));
    PageControl->addTab(new LogViewPage(*console_), QStringLiteral("操作日志"));
    setCentralWidget(PageControl);
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl->widget(index)->objectName() == QLatin1String("TabSheet2"))
            TabSheet2Show();
    });
}

QWidget *TMainForm::buildGameTab()
{
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("TabSheet1"));
    TreeView = new RoomTree(sheet);

    auto *buttons = new QVBoxLayout;
    auto addButton = [&](const char *name, const QString &caption) {
        auto *button = new QPushButton(caption, sheet);
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button);
        return button;
    };
    BtnStart = addButton("BtnStart", Start);
    // Stays disabled until activation; listeningStarted reads this state to tell whether the
    // activation steps have enabled the toggle.
    BtnStart->setEnabled(false);
    BtnLock = addButton("BtnLock", QStringLiteral("锁定"));
    BtnAbout = addButton("BtnAbout", QStringLiteral("关于"));
    BtnExit = addButton("BtnExit", QStringLiteral("退出"));
    buttons->addStretch();
    connect(BtnStart, &QPushButton::clicked, this, &TMainForm::BtnStartClick);
    connect(BtnLock, &QPushButton::clicked, this, &TMainForm::BtnLockClick);
    connect(BtnExit, &QPushButton::clicked, this, &TMainForm::BtnExitClick);
    connect(BtnAbout, &QPushButton::clicked, this, &TMainForm::BtnAboutClick);

    auto *layout = new QHBoxLayout(sheet);
    layout->addWidget(TreeView, 1);
    layout->addLayout(buttons);
    return sheet;
}

QWidget *TMainForm::buildMessageTab()
{
    auto *sheet = new QWidget;
    sheet->setObjectName(QStringLiteral("TabSheet2"));
    // A busy room must not grow the list without end: the host's list keeps
    // the last lines, bounded in lines and in bytes.
    txtChat = new TrafficList(host_.keepTrafficList(), sheet);
    txtChat->setObjectName(QStringLiteral("txtChat"));
    txtInput = new QLineEdit(sheet);
    txtInput->setObjectName(QStringLiteral("txtInput"));
    // The limit counts GBK bytes, not characters: 1024 bytes are 1024 ASCII letters or 512 Chinese
    // characters of two bytes each.
    GbkLengthValidator::attach(txtInput, OperatorMessageBytes);
    // Enter sends even while BtnSend is disabled.
    connect(txtInput, &QLineEdit::returnPressed, this, &TMainForm::BtnSendClick);
    BtnSend = new QToolButton(sheet);
    BtnSend->setObjectName(QStringLiteral("BtnSend"));
    BtnSend->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    BtnSend->setEnabled(false);
    connect(BtnSend, &QToolButton::clicked, this, &TMainForm::BtnSendClick);

    auto *input = new QHBoxLayout;
    input->addWidget(txtInput, 1);
    input->addWidget(BtnSend);
    auto *layout = new QVBoxLayout(sheet);
    layout->addWidget(txtChat, 1);
    layout->addLayout(input);
    return sheet;
}

QString TMainForm::statusPanel(int index) const
{
    return status_->panel(index);
}

void TMainForm::connectRunControl()
{
    runControl_->setControls({BtnStart, {N2, N15}, {N3, N16}});
    connect(runControl_, &RunControl::started, this, &TMainForm::ServerSocketListen);
    connect(runControl_, &RunControl::stopped, status_, &StatusPresenter::showStopped);
}

void TMainForm::connectConsoleLock()
{
    consoleLock_ = new ConsoleLock(*console_, this);
    consoleLock_->setControls({BtnLock, N1, N9, N10, N17, N18, PageControl});
}

// ------------------------------------------------------- creation and start

void TMainForm::FormCreate()
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    move(centredOrigin(screen, frameGeometry().size()));
    // The database answers on a lane; the window paints and its tray works
    // meanwhile, and the room is not activated before the answer.
    host_.loadSettings([window = QPointer<TMainForm>(this)](bool) {
        if (!window)
            return;
        window->settingsRead_ = true;
        window->activateWhenReady();
    });
}

// The room's name, tables and parameter texts are in; the switches are read
// after this.
void TMainForm::settingsLoaded()
{
    // The title prefix reads the name back from the tray hint, so setHint must come first. With
    // PLAYROOM "大厅" and 3 connections the title then begins "梭哈服务器（大厅 在线人数：3".
    tray_->setHint(host_.settings().PLAYROOM);
    titlePrefix_ = QStringLiteral("梭哈服务器（") + tray_->hint() + QStringLiteral(" 在线人数：");
    settingsPage_->rememberLoaded();
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The activation steps run once, right after the window is first shown
    // (or once the settings are read, when that comes later): a window that
    // the platform never activates must still open its room.
    if (!shown_) {
        shown_ = true;
        QMetaObject::invokeMethod(this, &TMainForm::activateWhenReady, Qt::QueuedConnection);
    }
}

void TMainForm::activateWhenReady()
{
    // A window closing (a stop asked while the settings were read) never
    // opens its room.
    if (shown_ && settingsRead_ && !activated_ && !closing_)
        FormActivate();
}

void TMainForm::FormActivate()
{
    activated_ = true;
    // The room may start listening in here while the toggle is still disabled, and
    // listeningStarted ignores such a report; isListening() is therefore asked once the toggle is
    // enabled. A failed activation still enables the toggle, but leaves out the activation status
    // and the player list.
    const bool opened = host_.activate();
    runControl_->enable();
    if (host_.isListening())
        runControl_->showStarted();
    if (!opened)
        return;
    status_->showActivation();
    playerView_->BtnFlashClick();
}

void TMainForm::guarded(const std::function<void()> &step)
{
    try {
        OperationError::raising(step);
    } catch (const OperationError &error) {
        errors_->report(error.text());
    } catch (const std::exception &error) {
        errors_->report(QString::fromLocal8Bit(error.what()));
    }
}

// ------------------------------------------------------------- run control

// The room started or stopped from elsewhere (the web console): the controls
// follow, as after the window's own Start or confirmed Stop. Before the
// activation steps enabled the toggle, they show the start themselves.
void TMainForm::listeningStarted(const QHostAddress &, quint16)
{
    // The flag test skips a start that the controls already show, such as one made with the
    // window's own button.
    if (BtnStart->isEnabled() && runControl_->runningFlag() == 0)
        runControl_->showStarted();
}

void TMainForm::listeningStopped()
{
    if (runControl_->runningFlag() == 1)
        runControl_->showStopped();
}

void TMainForm::BtnStartClick()
{
    runControl_->toggle();
}

int TMainForm::runningFlag() const
{
    return runControl_->runningFlag();
}

void TMainForm::TimerTimer()
{
    const bool hide = status_->tick(runControl_->runningFlag() == 1, isShowing());
    // Hiding a window that is already hidden changes nothing.
    if (hide && isShowing())
        hideWindow();
}

// ---------------------------------------------------- operator and about

void TMainForm::TabSheet2Show()
{
    txtInput->setFocus();
}

void TMainForm::BtnSendClick()
{
    const QString text = txtInput->text();
    // A blank message stays in the field; only text that was sent is cleared. Enter reaches this
    // handler too, so the button's state cannot stand in for the check.
    if (isBlank(text))
        return;
    // The field holds only text that GBK can carry (its validator sees to it).
    host_.sendOperatorMessage(Gbk::encode(text).value_or(QByteArray()));
    txtInput->clear();
}

void TMainForm::BtnAboutClick()
{
    about_->exec();
}

void TMainForm::N12Click()
{
    BtnAboutClick();
}

void TMainForm::ServerSocketListen()
{
    setWindowTitle(titlePrefix_ + QString::number(host_.connectionCount()) + QStringLiteral("）"));
}

// ------------------------------------------------------- closing and tray

void TMainForm::BtnExitClick()
{
    close();
}

bool TMainForm::isLocked() const
{
    return consoleLock_->isLocked();
}

bool TMainForm::FormCloseQuery()
{
    // The lock is tested before the question, so a locked console refuses without a prompt. The
    // room stops only after a yes, so a refusal leaves it running.
    if (isLocked())
        return false;
    if (!services_.prompt->confirm(this, QStringLiteral("确实要退出吗？")))
        return false;
    host_.stopListening();
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // closing_ is tested first: while the connections drain, another close request neither asks
    // again nor stops the room again.
    if (closing_ || !FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    quitWhenDrained();
}

void TMainForm::shutDown()
{
    // Unlike closeEvent, this goes ahead with the console locked and asks nothing. A second call
    // while the connections drain returns at once.
    if (closing_)
        return;
    host_.stopListening();
    quitWhenDrained();
}

void TMainForm::quitWhenDrained()
{
    closing_ = true;
    errors_->close();
    // The connections closed at the stop get their queued frames out (or
    // time out) before the program ends. Not quit(): that would ask this
    // window to close once more, and a closing window refuses.
    host_.whenStopped([] { QCoreApplication::exit(0); });
}

bool TMainForm::isShowing() const
{
    // Qt counts a minimised window as visible, hence the second test.
    return isVisible() && !isMinimized();
}

void TMainForm::hideWindow()
{
    // Without a tray nobody could show a hidden window again: minimise it.
    if (tray_->isAvailable())
        hide();
    else
        showMinimized();
}

void TMainForm::showWindow()
{
    showNormal();
    raise();
    activateWindow();
}

void TMainForm::TextTrayIconClick()
{
    if (isShowing())
        hideWindow();
    else
        showWindow();
}

void TMainForm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // With a tray, minimising queues hideWindow, whose hide() brings the hideEvent that calls
    // FormHide. Without one the window stays minimised and no hide() follows, so FormHide is
    // called directly. Queuing lets this state change finish before the window is hidden.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_->isAvailable()) {
        // Minimising goes to the tray, taskbar button and all.
        QMetaObject::invokeMethod(this, &TMainForm::hideWindow, Qt::QueuedConnection);
    } else if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        FormHide();
    }
}

void TMainForm::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // A spontaneous hide comes from the window system minimising the window,
    // which changeEvent handles.
    if (!event->spontaneous())
        FormHide();
}

// SYS4 decides whether putting the window away locks the console. The isLocked() test keeps a
// locked console from being locked again.
void TMainForm::FormHide()
{
    // SYS4 is read now, so a switch saved on the settings tab applies at once.
    if (ServerSettings::isOn(host_.settings().SYS4) && !isLocked())
        BtnLockClick();
}

// ------------------------------------------------------------ console lock

void TMainForm::BtnLockClick()
{
    consoleLock_->lock();
}

void TMainForm::N10Click()
{
    consoleLock_->askToUnlock();
}

TLockForm &TMainForm::lockForm()
{
    return consoleLock_->unlockDialog();
}

// ------------------------------------------------------------ room observer

void TMainForm::roomRebuilt(int tableCount, int noPointTables)
{
    TreeView->rebuild(tableCount, noPointTables);
}

void TMainForm::seatRenamed(int table, int seat, const QByteArray &name)
{
    TreeView->rename(table, seat, name);
}

void TMainForm::onlineCountChanged(int connections, SeatChange change)
{
    // The title follows each change, the send button only two kinds. The first player to sit down
    // makes the count 1 and enables it; when one of two leaves, 1 remains and it stays enabled;
    // when the last leaves, 0 disables it.
    setWindowTitle(titlePrefix_ + QString::number(connections) + QStringLiteral(")"));
    if (change == SeatChange::SatDown && connections > 0)
        BtnSend->setEnabled(true);
    if (change == SeatChange::Left && connections == 0)
        BtnSend->setEnabled(false);
}

void TMainForm::trafficLinesAdded(int)
{
    // The reported count is not needed: refresh() compares the model with the ring itself, so
    // reports folded into one lose no lines.
    txtChat->refresh();
}

void TMainForm::errorText(const QString &text, ErrorSource)
{
    errors_->report(text);
}
