#pragma once
// The main window: the operator's view of a RoomHost. It builds the
// controls, wires them to the host's operations (through the run control,
// the console lock and the console's tabs), runs the window's creation and
// first-activation steps, the tray and the close check, and shows what the
// host reports (it is one of the host's observers).

#include "room/CoalescingObserver.h"
#include "room/RoomHost.h"
#include "room/RoomObserver.h"

#include <QMainWindow>
#include <functional>
#include <memory>

class ConsoleLock;
struct ConsoleContext;
class ErrorDisplay;
class OperatorPrompt;
class PlayerViewPage;
class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class RoomTree;
class RunControl;
class SettingsPage;
class StatusPresenter;
class TextTrayIcon;
class TrafficList;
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
        bool trayAvailable = false;
    };

    // The host must outlive the window; its settings are loaded here.
    TMainForm(RoomHost &host, const Services &services, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Handlers of the run control.
    void BtnStartClick();
    void BtnExitClick();
    void TextTrayIconClick();
    bool isLocked() const;
    bool isShowing() const;
    void hideWindow();
    void showWindow();
    // Closes without asking: the room stops, its connections drain, the
    // program quits (a termination signal).
    void shutDown();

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
    TLockForm &lockForm();

    // RoomObserver, through the coalescing observer: at most ten updates a
    // second reach the window's controls.
    void settingsLoaded() override;
    void roomRebuilt(int tableCount, int noPointTables) override;
    void seatRenamed(int table, int seat, const QByteArray &name) override;
    void onlineCountChanged(int connections, SeatChange change) override;
    void listeningStarted(const QHostAddress &address, quint16 port) override;
    void listeningStopped() override;
    void trafficLinesAdded(int count) override;
    void errorText(const QString &text, ErrorSource source) override;

    // What the room and the console share; for tests as well.
    RoomHost &host() { return host_; }
    const ServerSettings &settings() const { return host_.settings(); }
    ServerSettings &settings() { return host_.settings(); }
    qint64 listeningPort() const { return host_.port(); }
    int runningFlag() const;
    bool activated() const { return activated_; }
    QString titlePrefix() const { return titlePrefix_; }
    ErrorDisplay &errorDisplay() { return *errors_; }
    TextTrayIcon &trayIcon() { return *tray_; }
    OperatorPrompt &prompt() { return *services_.prompt; }
    QString statusPanel(int index) const;
    // Shows at once what the room reported since the last update.
    void showPendingUpdates() { updates_.flush(); }
    TFormAbout &aboutBox() { return *about_; }

    static constexpr int TrafficLines = TrafficRing::DefaultMaxLines;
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
    QAction *addAction(QMenu *menu, const char *name, const QString &caption, bool enabled,
                       void (TMainForm::*handler)());
    void connectRunControl();
    void connectConsoleLock();

    void FormCreate();
    // The activation steps, once the window was first shown and the
    // room's settings were read, whichever comes last.
    void activateWhenReady();
    void FormActivate();
    bool FormCloseQuery();
    void FormHide();
    void ServerSocketListen();
    // Closes the room's connections; the program quits once they are gone.
    void quitWhenDrained();
    // Runs one handler step; a failure goes to the error display.
    void guarded(const std::function<void()> &step);

    RoomHost &host_;
    Services services_;
    CoalescingObserver updates_;
    QString titlePrefix_ = QStringLiteral("梭哈服务器（在线游戏人数：");
    bool shown_ = false;
    bool settingsRead_ = false;
    bool activated_ = false;
    bool closing_ = false;

    ErrorDisplay *errors_;
    TextTrayIcon *tray_;
    TFormAbout *about_ = nullptr;
    std::unique_ptr<ConsoleContext> console_;
    RunControl *runControl_ = nullptr;
    ConsoleLock *consoleLock_ = nullptr;
    StatusPresenter *status_ = nullptr;
    PlayerViewPage *playerView_ = nullptr;
    SettingsPage *settingsPage_ = nullptr;
    QTabWidget *PageControl = nullptr;
    RoomTree *TreeView = nullptr;
    QPushButton *BtnStart = nullptr;
    QPushButton *BtnLock = nullptr;
    QPushButton *BtnAbout = nullptr;
    QPushButton *BtnExit = nullptr;
    TrafficList *txtChat = nullptr;
    QLineEdit *txtInput = nullptr;
    QToolButton *BtnSend = nullptr;
    QTimer *Timer = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *N1 = nullptr, *N2 = nullptr, *N3 = nullptr, *N9 = nullptr, *N10 = nullptr;
    QAction *N15 = nullptr, *N16 = nullptr, *N17 = nullptr, *N18 = nullptr;
};
