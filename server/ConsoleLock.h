#pragma once
// The console lock: locking disables the window's tabs and the controls that
// could leave the lock behind; only an administrator's password (the unlock
// dialog, TLockForm) enables them again.

#include <QObject>

class QAction;
class QPushButton;
class QWidget;
class TLockForm;
struct ConsoleContext;

class ConsoleLock : public QObject
{
    Q_OBJECT

public:
    struct Controls
    {
        QPushButton *lockButton = nullptr;  // BtnLock
        QAction *systemMenu = nullptr;      // N1
        QAction *lockItem = nullptr;        // N9
        QAction *unlockItem = nullptr;      // N10
        QAction *trayLockItem = nullptr;    // N17
        QAction *trayUnlockItem = nullptr;  // N18
        QWidget *pages = nullptr;           // PageControl
    };

    // The unlock dialog is made now, hidden, as a child of the window.
    ConsoleLock(ConsoleContext &console, QWidget *window);

    void setControls(const Controls &controls);
    void lock();
    // Shows the unlock dialog, modally.
    void askToUnlock();
    bool isLocked() const;
    TLockForm &unlockDialog() { return *dialog_; }

private:
    void setLocked(bool locked);

    TLockForm *dialog_;
    Controls controls_;
};
