#pragma once
// The tab "系统管理": the administrators' passwords, and the room parameters
// and start-up switches of this port's SYSINI row. A save brings the switches
// of the running room up to date at once; the other parameters take effect
// at the next start.

#include "operations/SettingsOperations.h"

#include <QString>
#include <QWidget>

struct ConsoleContext;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(ConsoleContext &console, QWidget *parent = nullptr);

    // Remembers BONUS, COUNTS and NOPOINT as the room loaded them at start-up.
    void rememberLoaded();

    void BtnYesClick();
    void BtnSetYesClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // A spin edit and the value last loaded or saved for it (none for an
    // empty column). A spin box cannot show a value outside its range; until
    // the operator steps it, the remembered value is what a save writes back.
    struct Parameter
    {
        QSpinBox *spin = nullptr;
        ServerSettings::Parameter remembered;
        bool stepped = false;
    };

    QGroupBox *buildPasswordGroup();
    QGroupBox *buildParameterGroup();
    QSpinBox *addSpin(const char *name, SettingsOperations::Range range, Parameter &parameter);
    QCheckBox *addCheckBox(const char *name, const QString &caption);

    void TabSheet5Show();
    void changePassword();
    void saveParameters();
    // The parameter as a save is asked for it: the remembered value, and the
    // spin's value once the operator stepped it.
    static SettingsOperations::ParameterEdit edited(const Parameter &parameter);
    void tell(const QString &text);

    ConsoleContext &console_;
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *EditPswd = nullptr;
    QLineEdit *EditNPswd = nullptr;
    QLineEdit *EditNPswd2 = nullptr;
    QPushButton *BtnYes = nullptr;
    Parameter bonus_;
    Parameter counts_;
    Parameter noPoint_;
    QCheckBox *CheckBox1 = nullptr;
    QCheckBox *CheckBox2 = nullptr;
    QCheckBox *CheckBox3 = nullptr;
    QCheckBox *CheckBox4 = nullptr;
    QPushButton *BtnSetYes = nullptr;
};
