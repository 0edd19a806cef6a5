#pragma once
// Starting and stopping the room from the window: the Start/Stop toggle
// (BtnStart), the Start items of the system and tray menus (N2, N15) and
// their Stop items (N3, N16), and the confirmation before a stop.

#include <QObject>
#include <QString>
#include <array>

class OperatorPrompt;
class QAction;
class QPushButton;
class QWidget;
class RoomHost;

class RunControl : public QObject
{
    Q_OBJECT

public:
    static const QString StartCaption;
    static const QString StopCaption;

    struct Controls
    {
        QPushButton *toggle = nullptr;
        std::array<QAction *, 2> startItems{};
        std::array<QAction *, 2> stopItems{};
    };

    // The confirmation boxes are centred on the window.
    RunControl(RoomHost &host, OperatorPrompt &prompt, QWidget *window);

    void setControls(const Controls &controls);
    // The first activation: the toggle can be pressed, the menus offer Start.
    void enable();
    // What the toggle and its menu items do: start or stop as the caption says.
    void toggle();
    // Listens; the controls show a running room unless that failed.
    void start();
    // The room listens (started elsewhere): the toggle offers Stop.
    void showStarted();
    // After the operator confirmed: stops listening and rebuilds the room.
    void stop();
    // The room stopped (elsewhere too): the toggle offers Start.
    void showStopped();
    // 1 while the room runs, 0 otherwise.
    int runningFlag() const { return running_; }

Q_SIGNALS:
    void started();
    void stopped();

private:
    void showRunning(bool running);

    RoomHost &host_;
    OperatorPrompt &prompt_;
    QWidget *window_;
    Controls controls_;
    int running_ = 0;
};
