#pragma once
// The unlock dialog: an administrator's number and password unlock the
// console. Created hidden at start-up and shown modally while the console
// is locked; the administrator number chosen last stays selected.

#include <QDialog>

struct ConsoleContext;
class QComboBox;
class QLineEdit;
class QPushButton;

class TLockForm : public QDialog
{
    Q_OBJECT

public:
    explicit TLockForm(ConsoleContext &console, QWidget *parent = nullptr);

    void BtnOKClick();
    void BtnCannotClick();

    static constexpr int ClientWidth = 237;
    static constexpr int ClientHeight = 153;

Q_SIGNALS:
    // The password matched; the dialog closes right after.
    void unlocked();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildControls();
    void FormCreate();
    void FormActivate();
    // The desk's answer to the password given for the administrator.
    void answered(const QString &administrator, bool matched);

    ConsoleContext &console_;
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *EditPswd = nullptr;
    QPushButton *BtnOK = nullptr;
    QPushButton *BtnCannot = nullptr;
};
