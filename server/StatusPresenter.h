#pragma once
// The status bar's two panels and the tray icon's text, driven by the pure
// StatusCycle: the window's timer calls tick() every StatusCycle::PeriodMs.

#include "server/StatusCycle.h"

#include <QObject>

class QLabel;
class QStatusBar;
class RoomHost;
class TextTrayIcon;

class StatusPresenter : public QObject
{
    Q_OBJECT

public:
    // Puts the two panels (StatusPanel0, StatusPanel1) on the bar.
    StatusPresenter(const RoomHost &host, TextTrayIcon &tray, QStatusBar *bar);

    QString panel(int index) const;
    // After the first activation: the first banner, and "停止".
    void showActivation();
    // After a stop: "停止" in panel 1 and "Kv" on the tray.
    void showStopped();
    // One step of the cycle; true when the window is to hide itself now.
    bool tick(bool running, bool windowShown);

private:
    StatusCycle::Banners banners() const;
    void showStoppedPanel();

    const RoomHost &host_;
    TextTrayIcon &tray_;
    QLabel *panels_[2] = {nullptr, nullptr};
    StatusCycle::State cycle_;
};
