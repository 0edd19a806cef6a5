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
#include "console/TLockForm.h"
#include "data/DatabaseError.h"
#include "data/RoomStore.h"
#include "protocol/AccountHandlers.h"
#include "protocol/RelayHandlers.h"
#include "protocol/SeatingHandlers.h"
#include "server/ErrorDisplay.h"
#include "server/TextTrayIcon.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QString Start = QStringLiteral("启动");
const QString Stop = QStringLiteral("停止");

// The two pictures of the tree: a table and a seat.
QIcon treeImage(int index)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (index == 1) {
        painter.setBrush(QColor(0, 128, 0));
        painter.drawEllipse(1, 3, 14, 10);
    } else {
        painter.setBrush(QColor(160, 82, 45));
        painter.drawRect(4, 2, 8, 8);
        painter.drawRect(4, 10, 2, 5);
        painter.drawRect(10, 10, 2, 5);
    }
    return QIcon(pixmap);
}

QString tableNodeText(int table, bool noPoint)
{
    return QStringLiteral("第%1%2").arg(table).arg(noPoint ? QStringLiteral("桌（不计点数）") : QStringLiteral("桌"));
}

// Nothing but spaces and control characters: an operator message with
// nothing to say.
bool isBlank(const QString &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == QLatin1Char(' ') || c.category() == QChar::Other_Control; });
}
} // namespace

TMainForm::TMainForm(const Services &services, QWidget *parent)
    : QMainWindow(parent)
    , services_(services)
    , config_(RoomConfig::load(services.iniPath))
    , database_(std::make_unique<Database>(config_.database))
    , adoQuery_(*database_, QStringLiteral("ADOQuery"))
    , query_(*database_, QStringLiteral("Query"))
    , room_(settings_, *this, [this] { return server_.connectionCount(); })
    , server_(room_, dispatcher_, *this, *services.resolver, this)
    , errors_(new ErrorDisplay(this))
    , tray_(new TextTrayIcon(services.trayAvailable, this))
{
    server_.setUnsentLimit(services.unsentLimit);
    buildControls();
    registerHandlers();
    FormCreate();
    tray_->show();
    Timer->start();
}

TMainForm::~TMainForm()
{
    server_.stop();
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
    buildMenus();
    buildTabs();
    buildStatusBar();
    about_ = new TFormAbout(this);
    buildLock();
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
    console_ = std::make_unique<ConsoleContext>(ConsoleContext{
        query_, *services_.prompt, settings_, port_, [this](const std::function<void()> &step) { guarded(step); }});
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
    TreeView = new QTreeWidget(sheet);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *buttons = new QVBoxLayout;
    auto addButton = [&](const char *name, const QString &caption) {
        auto *button = new QPushButton(caption, sheet);
        button->setObjectName(QLatin1String(name));
        buttons->addWidget(button);
        return button;
    };
    BtnStart = addButton("BtnStart", Start);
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
    txtChat = new QPlainTextEdit(sheet);
    txtChat->setObjectName(QStringLiteral("txtChat"));
    txtChat->setReadOnly(true);
    txtChat->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A busy room must not grow the list without end: the oldest lines go.
    txtChat->setMaximumBlockCount(TrafficLines);
    txtInput = new QLineEdit(sheet);
    txtInput->setObjectName(QStringLiteral("txtInput"));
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

void TMainForm::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(false);
    const int widths[] = {380, 50};
    const Qt::Alignment alignments[] = {Qt::AlignCenter, Qt::AlignLeft | Qt::AlignVCenter};
    for (int i = 0; i < 2; ++i) {
        statusPanels_[i] = new QLabel(bar);
        statusPanels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        statusPanels_[i]->setFixedWidth(widths[i]);
        statusPanels_[i]->setAlignment(alignments[i]);
        bar->addWidget(statusPanels_[i]);
    }
}

QString TMainForm::statusPanel(int index) const
{
    return statusPanels_[index]->text();
}

void TMainForm::registerHandlers()
{
    AccountHandlers::install(dispatcher_, room_, adoQuery_);
    SeatingHandlers::install(dispatcher_, server_, room_, adoQuery_);
    RelayHandlers::install(dispatcher_, room_);
}

// ------------------------------------------------------- creation and start

void TMainForm::FormCreate()
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    move(centredOrigin(screen, frameGeometry().size()));
    port_ = config_.port;
    for (const QString &error : config_.configErrors)
        errorText(error);
    if (!Gbk::isAvailable())
        errorText(QStringLiteral("The GBK text converter is missing; Chinese text cannot be shown or stored"));
    guarded([this] { RoomStore(query_).load(port_, settings_, [this] { takeRoomTexts(); }); });
}

// The room's name, tables and parameter texts are in; the switches are read
// after this.
void TMainForm::takeRoomTexts()
{
    if (settings_.TABLES > ServerSettings::MaxTables)
        errorText(QStringLiteral("SYSINI gives %1 tables for port %2; the room has five, so tables 1 to 5 are used")
                      .arg(settings_.TABLES)
                      .arg(port_));
    tray_->setHint(settings_.PLAYROOM);
    titlePrefix_ = QStringLiteral("梭哈服务器（") + tray_->hint() + QStringLiteral(" 在线人数：");
    settingsPage_->rememberLoaded();
    server_.setGreeting(settings_.COUNTS.toLatin1());
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The activation steps run once, right after the window is first shown:
    // a window that the platform never activates must still open its room.
    if (!shown_) {
        shown_ = true;
        QMetaObject::invokeMethod(this, &TMainForm::FormActivate, Qt::QueuedConnection);
    }
}

void TMainForm::FormActivate()
{
    activated_ = true;
    room_.BuildRoom();
    BtnStart->setEnabled(true);
    setRunControls(false);
    if (ServerSettings::isOn(settings_.SYS2)) {
        startAction();
        if (!server_.isListening())
            return;
    }
    setActivationStatus();
    playerView_->BtnFlashClick();
}

void TMainForm::guarded(const std::function<void()> &step)
{
    try {
        step();
    } catch (const DatabaseError &error) {
        errorText(error.text());
    } catch (const std::exception &error) {
        errorText(QString::fromLocal8Bit(error.what()));
    }
}

// ------------------------------------------------------------- run control

void TMainForm::BtnStartClick()
{
    if (BtnStart->text() == Start)
        startAction();
    else
        stopAction();
}

void TMainForm::startAction()
{
    QString error;
    if (!server_.start(port_, &error)) {
        errorText(error);
        return;
    }
    ServerSocketListen();
    BtnStart->setText(Stop);
    running_ = 1;
    setRunControls(true);
}

void TMainForm::stopAction()
{
    if (!services_.prompt->confirm(this, QStringLiteral("确实要停止吗？")))
        return;
    server_.stop();
    room_.BuildRoom();
    setStoppedStatus();
    BtnStart->setText(Start);
    tray_->setText(QStringLiteral("Kv"));
    running_ = 0;
    setRunControls(false);
}

void TMainForm::setRunControls(bool running)
{
    N2->setEnabled(!running);
    N15->setEnabled(!running);
    N3->setEnabled(running);
    N16->setEnabled(running);
}

void TMainForm::setStoppedStatus()
{
    statusPanels_[1]->setText(Stop);
}

// --------------------------------------------------------- status display

void TMainForm::setActivationStatus()
{
    statusPanels_[0]->setText(banners().first);
    setStoppedStatus();
}

StatusCycle::Banners TMainForm::banners() const
{
    const qint64 port = server_.isListening() ? server_.serverPort() : port_;
    return {StatusCycle::firstBanner(settings_.PLAYROOM, port),
            StatusCycle::secondBanner(QStringLiteral(KP_VERSION), room_.tableCount())};
}

void TMainForm::TimerTimer()
{
    const StatusCycle::Conditions conditions{running_ == 1, settings_.SYS2, settings_.SYS3, isShowing()};
    const StatusCycle::Tick tick = StatusCycle::tick(statusCycle_, conditions, banners());
    statusCycle_ = tick.next;
    if (tick.panel0)
        statusPanels_[0]->setText(*tick.panel0);
    if (tick.panel1)
        statusPanels_[1]->setText(*tick.panel1);
    if (tick.trayText)
        tray_->setText(*tick.trayText);
    // Hiding a window that is already hidden changes nothing.
    if (tick.hideWindow && isShowing())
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
    if (isBlank(text))
        return;
    // The field holds only text that GBK can carry (its validator sees to it).
    RelayHandlers::sendOperatorMessage(room_, Gbk::encode(text).value_or(QByteArray()));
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
    setWindowTitle(titlePrefix_ + QString::number(server_.connectionCount()) + QStringLiteral("）"));
}

// ------------------------------------------------------- closing and tray

void TMainForm::BtnExitClick()
{
    close();
}

bool TMainForm::isLocked() const
{
    return !PageControl->isEnabled();
}

bool TMainForm::FormCloseQuery()
{
    if (isLocked())
        return false;
    if (!services_.prompt->confirm(this, QStringLiteral("确实要退出吗？")))
        return false;
    server_.stop();
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (closing_ || !FormCloseQuery()) {
        event->ignore();
        return;
    }
    closing_ = true;
    event->accept();
    errors_->close();
    // The connections closed at the confirmation get their queued frames
    // out (or time out) before the program ends.
    server_.whenStopped([] { QCoreApplication::quit(); });
}

bool TMainForm::isShowing() const
{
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

void TMainForm::FormHide()
{
    // SYS4 is read now, so a switch saved on the settings tab applies at once.
    if (ServerSettings::isOn(settings_.SYS4) && !isLocked())
        BtnLockClick();
}

// ------------------------------------------------------------ console lock

void TMainForm::buildLock()
{
    lockForm_ = new TLockForm(*console_, this);
    connect(lockForm_, &TLockForm::unlocked, this, [this] { setConsoleLocked(false); });
}

void TMainForm::BtnLockClick()
{
    setConsoleLocked(true);
}

void TMainForm::N10Click()
{
    lockForm_->exec();
}

void TMainForm::setConsoleLocked(bool locked)
{
    // In this order, both ways; the page control last.
    BtnLock->setEnabled(!locked);
    N1->setEnabled(!locked);
    N9->setEnabled(!locked);
    N10->setEnabled(locked);
    N17->setEnabled(!locked);
    N18->setEnabled(locked);
    PageControl->setEnabled(!locked);
}

// ------------------------------------------------------------ room observer

void TMainForm::roomRebuilt(int tableCount, int noPointTables)
{
    TreeView->clear();
    const QIcon table = treeImage(1);
    const QIcon seat = treeImage(2);
    const QString empty = Gbk::toDisplay(Room::emptySeatName());
    for (int t = 1; t <= tableCount; ++t) {
        auto *node = new QTreeWidgetItem(TreeView, {tableNodeText(t, t <= noPointTables)});
        node->setIcon(0, table);
        for (int s = 1; s <= Room::SeatsPerTable; ++s)
            new QTreeWidgetItem(node, {empty});
        for (int s = 0; s < Room::SeatsPerTable; ++s)
            node->child(s)->setIcon(0, seat);
    }
    TreeView->expandAll();
}

void TMainForm::seatRenamed(int table, int seat, const QByteArray &name)
{
    QTreeWidgetItem *node = TreeView->topLevelItem(table - 1);
    if (node && seat >= 1 && seat <= node->childCount())
        node->child(seat - 1)->setText(0, Gbk::toDisplay(name));
}

void TMainForm::onlineCountChanged(int connections, SeatChange change)
{
    setWindowTitle(titlePrefix_ + QString::number(connections) + QStringLiteral(")"));
    if (change == SeatChange::SatDown && connections > 0)
        BtnSend->setEnabled(true);
    if (change == SeatChange::Left && connections == 0)
        BtnSend->setEnabled(false);
}

void TMainForm::trafficLine(const QByteArray &line)
{
    txtChat->appendPlainText(Gbk::toDisplay(line));
}

void TMainForm::errorText(const QString &text)
{
    errors_->report(text);
}
