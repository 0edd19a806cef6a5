#pragma once
// An administrator password field: at most 20 GBK bytes, every character
// shown as "*".

class QLineEdit;
class QWidget;

namespace PasswordField {

constexpr int MaxBytes = 20;

QLineEdit *create(const char *name, QWidget *parent);

} // namespace PasswordField
