/*
 * Keeps no flag for the lock: the enabled state of the page control is the record that isLocked()
 * reads. lock() and the dialog's unlocked signal both end in setLocked(), so setControls() has to
 * come before either.
 */
#include "server/ConsoleLock.h"

#include "console/TLockForm.h"

#include <QAction>
#include <QPushButton>

ConsoleLock::ConsoleLock(ConsoleContext &console, QWidget *window)
    : QObject(window), dialog_(new TLockForm(console, window))
{
    connect(dialog_, &TLockForm::unlocked, this, [this] { setLocked(false); });
}

void ConsoleLock::setControls(const Controls &controls)
{
    controls_ = controls;
}

void ConsoleLock::lock()
{
    setLocked(true);
}

void ConsoleLock::askToUnlock()
{
    // The result of exec() is not needed, as the signal does the unlocking.
    dialog_->exec();
}

bool ConsoleLock::isLocked() const
{
    return !controls_.pages->isEnabled();
}

void ConsoleLock::setLocked(bool locked)
{
    // In this order, both ways; the page control last.
    controls_.lockButton->setEnabled(!locked);
    controls_.systemMenu->setEnabled(!locked);
    controls_.lockItem->setEnabled(!locked);
    controls_.unlockItem->setEnabled(locked);
    controls_.trayLockItem->setEnabled(!locked);
    controls_.trayUnlockItem->setEnabled(locked);
    controls_.pages->setEnabled(!locked);
}
