#pragma once
// The main window: the operator's console and the host of the room. It builds
// the controls, runs the creation and first-activation steps, the Start/Stop
// toggle, the tray, the close check, and shows the room to the operator
// (it is the room's observer).

#include "common/RoomConfig.h"
#include "common/ServerSettings.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "protocol/Dispatcher.h"
#include "protocol/ProtocolServer.h"
#include "protocol/Room.h"
#include "protocol/RoomObserver.h"
#include "server/StatusCycle.h"

#include <QMainWindow>
#include <functional>
#include <memory>

struct ConsoleContext;
class ErrorDisplay;
class HostResolver;
class OperatorPrompt;
class PlayerViewPage;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class SettingsPage;
class TextTrayIcon;
class TFormAbout;
class TLockForm;

class TMainForm : public QMainWindow, public RoomObserver
{
    Q_OBJECT

public:
    // What the window is given from outside, so that tests can choose.
    struct Services
    {
        OperatorPrompt *prompt = nullptr;
        HostResolver *resolver = nullptr;
        bool trayAvailable = false;
        QString iniPath = QStringLiteral("./info.ini");
        qint64 unsentLimit = ClientLink::DefaultUnsentLimit;
    };

    explicit TMainForm(const Services &services, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Handlers of the run control.
    void BtnStartClick();
    void BtnExitClick();
    void TextTrayIconClick();
    bool isLocked() const;
    bool isShowing() const;
    void hideWindow();
    void showWindow();

    // The operator's message to every seated player, and the status timer.
    void BtnSendClick();
    void TabSheet2Show();
    void TimerTimer();
    // The about box, modal.
    void BtnAboutClick();
    void N12Click();
    // The console lock.
    void BtnLockClick();
    void N10Click();
    TLockForm &lockForm() { return *lockForm_; }

    // RoomObserver
    void roomRebuilt(int tableCount, int noPointTables) override;
    void seatRenamed(int table, int seat, const QByteArray &name) override;
    void onlineCountChanged(int connections, SeatChange change) override;
    void trafficLine(const QByteArray &line) override;
    void errorText(const QString &text) override;

    // What the room and the console share; for tests as well.
    const ServerSettings &settings() const { return settings_; }
    ServerSettings &settings() { return settings_; }
    qint64 listeningPort() const { return port_; }
    int runningFlag() const { return running_; }
    bool activated() const { return activated_; }
    QString titlePrefix() const { return titlePrefix_; }
    Room &room() { return room_; }
    ProtocolServer &protocolServer() { return server_; }
    Dispatcher &dispatcher() { return dispatcher_; }
    QueryObject &ADOQuery() { return adoQuery_; }
    QueryObject &Query() { return query_; }
    ErrorDisplay &errorDisplay() { return *errors_; }
    TextTrayIcon &trayIcon() { return *tray_; }
    OperatorPrompt &prompt() { return *services_.prompt; }
    QString statusPanel(int index) const;
    TFormAbout &aboutBox() { return *about_; }

    static constexpr int TrafficLines = 10000;
    // txtInput holds at most this many GBK bytes.
    static constexpr int OperatorMessageBytes = 1024;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void buildTabs();
    QWidget *buildGameTab();
    QWidget *buildMessageTab();
    void buildStatusBar();
    QAction *addAction(QMenu *menu, const char *name, const QString &caption, bool enabled,
                       void (TMainForm::*handler)());
    void registerHandlers();

    void FormCreate();
    void takeRoomTexts();
    void FormActivate();
    bool FormCloseQuery();
    void FormHide();
    void ServerSocketListen();
    void startAction();
    void stopAction();
    void setRunControls(bool running);
    void setStoppedStatus();
    void setActivationStatus();
    StatusCycle::Banners banners() const;
    void buildLock();
    void setConsoleLocked(bool locked);
    // Runs one handler step; a failure goes to the error display.
    void guarded(const std::function<void()> &step);

    Services services_;
    ServerSettings settings_;
    qint64 port_ = RoomConfig::DefaultPort;
    RoomConfig config_;
    std::unique_ptr<Database> database_;
    QueryObject adoQuery_;
    QueryObject query_;
    Room room_;
    Dispatcher dispatcher_;
    ProtocolServer server_;
    QString titlePrefix_ = QStringLiteral("梭哈服务器（在线游戏人数：");
    int running_ = 0;
    bool shown_ = false;
    bool activated_ = false;
    bool closing_ = false;
    StatusCycle::State statusCycle_;

    ErrorDisplay *errors_;
    TextTrayIcon *tray_;
    TFormAbout *about_ = nullptr;
    std::unique_ptr<ConsoleContext> console_;
    PlayerViewPage *playerView_ = nullptr;
    SettingsPage *settingsPage_ = nullptr;
    TLockForm *lockForm_ = nullptr;
    QTabWidget *PageControl = nullptr;
    QTreeWidget *TreeView = nullptr;
    QPushButton *BtnStart = nullptr;
    QPushButton *BtnLock = nullptr;
    QPushButton *BtnAbout = nullptr;
    QPushButton *BtnExit = nullptr;
    QPlainTextEdit *txtChat = nullptr;
    QLineEdit *txtInput = nullptr;
    QToolButton *BtnSend = nullptr;
    QLabel *statusPanels_[2] = {nullptr, nullptr};
    QTimer *Timer = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *N9 = nullptr, *N10 = nullptr;
    QAction *N15 = nullptr, *N16 = nullptr, *N17 = nullptr, *N18 = nullptr;
};
