#include "console/TLockForm.h"

#include "common/Rounding.h"
#include "console/ConsoleContext.h"
#include "console/OperatorPrompt.h"
#include "console/PasswordField.h"
#include "operations/SettingsOperations.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {
// Administrators "004" and "005" may change their password but not unlock.
constexpr int UnlockingAdministrators = 3;
} // namespace

TLockForm::TLockForm(ConsoleContext &console, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , console_(console)
{
    setObjectName(QStringLiteral("LockForm"));
    setWindowTitle(QStringLiteral("解锁"));
    setFixedSize(ClientWidth, ClientHeight);
    setModal(true);
    buildControls();
    // Comes last: it selects in the combo box that buildControls creates and centres by the size
    // fixed above.
    FormCreate();
}

void TLockForm::buildControls()
{
    auto *numberLabel = new QLabel(QStringLiteral("管理员序号："), this);
    numberLabel->setGeometry(16, 20, 84, 20);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems(SettingsOperations::administrators().mid(0, UnlockingAdministrators));
    ComboBox1->setGeometry(104, 18, 117, 22);
    auto *passwordLabel = new QLabel(QStringLiteral("管理员密码："), this);
    passwordLabel->setGeometry(16, 60, 84, 20);
    EditPswd = PasswordField::create("EditPswd", this);
    EditPswd->setGeometry(104, 58, 117, 22);
    EditPswd->installEventFilter(this);
    BtnOK = new QPushButton(QStringLiteral("确定"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnOK->setGeometry(40, 108, 75, 25);
    BtnCannot = new QPushButton(QStringLiteral("取消"), this);
    BtnCannot->setObjectName(QStringLiteral("BtnCannot"));
    BtnCannot->setGeometry(130, 108, 75, 25);
    // Enter belongs to the password field alone; no key means "取消".
    for (QPushButton *button : {BtnOK, BtnCannot}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(BtnOK, &QPushButton::clicked, this, &TLockForm::BtnOKClick);
    connect(BtnCannot, &QPushButton::clicked, this, &TLockForm::BtnCannotClick);
}

void TLockForm::FormCreate()
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // size() excludes the window frame, so the centring is worked out for the client area.
    move(centredOrigin(screen, size()));
    ComboBox1->setCurrentIndex(0);
}

bool TLockForm::event(QEvent *event)
{
    // The base class handles the activation first, so the focus set by FormActivate comes after
    // its work. Its result is returned unchanged.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::WindowActivate)
        FormActivate();
    return handled;
}

void TLockForm::FormActivate()
{
    EditPswd->clear();
    EditPswd->setFocus();
}

bool TLockForm::eventFilter(QObject *watched, QEvent *event)
{
    // EditPswdKeyDown
    if (watched == EditPswd && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Key_Return is the main key and Key_Enter the one on the keypad. Returning true ends the
        // event here, so neither the field nor the dialog handles it again.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            BtnOKClick();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TLockForm::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject on Escape; accepting the event consumes the key and leaves the dialog
    // open.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TLockForm::BtnOKClick()
{
    if (EditPswd->text().isEmpty())
        return;
    // Exact: a password in another letter case does not unlock.
    console_.ask(
        this,
        [administrator = ComboBox1->currentText(), password = EditPswd->text()](OperatorDesk &lane) {
            return SettingsOperations::isPassword(lane, administrator, password);
        },
        [this, administrator = ComboBox1->currentText()](bool matched) { answered(administrator, matched); });
}

void TLockForm::answered(const QString &administrator, bool matched)
{
    if (!matched) {
        console_.prompt.tell(this, QStringLiteral("密码错误"));
        // The focus comes back from the message: the wrong entry is wiped.
        FormActivate();
        return;
    }
    console_.actor.name = administrator;
    Q_EMIT unlocked();
    accept();
}

void TLockForm::BtnCannotClick()
{
    reject();
}
