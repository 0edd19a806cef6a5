/*
 * Builds a line edit that masks its text and limits it by bytes.
 */
#include "console/PasswordField.h"

#include "console/GbkLengthValidator.h"

#include <QLineEdit>

namespace PasswordField {

QLineEdit *create(const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEchoMode(QLineEdit::Password);
    // 42 is the character code of the asterisk, used instead of the style's own mask.
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    GbkLengthValidator::attach(edit, MaxBytes);
    return edit;
}

} // namespace PasswordField
