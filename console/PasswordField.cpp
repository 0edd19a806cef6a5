#include "console/PasswordField.h"

#include "console/GbkLengthGuard.h"

#include <QLineEdit>

namespace PasswordField {

QLineEdit *create(const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    GbkLengthGuard::attach(edit, MaxBytes);
    return edit;
}

} // namespace PasswordField
