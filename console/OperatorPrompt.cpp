/*
 * Shows the operator's messages in modal boxes titled with the application's name.
 */
#include "console/OperatorPrompt.h"

#include <QApplication>
#include <QMessageBox>

void MessageBoxPrompt::tell(QWidget *parent, const QString &text)
{
    QMessageBox::warning(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

bool MessageBoxPrompt::confirm(QWidget *parent, const QString &text)
{
    // No is the default button, so pressing Enter straight away does not confirm.
    return QMessageBox::information(parent, QApplication::applicationName(), text,
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}
