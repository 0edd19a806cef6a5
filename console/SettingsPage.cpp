#include "console/SettingsPage.h"

#include "common/ServerSettings.h"
#include "console/ConsoleContext.h"
#include "console/KeyFilters.h"
#include "console/OperatorPrompt.h"
#include "console/PasswordField.h"
#include "operations/SettingsOperations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A spin box that moves one step per press, click or wheel notch: the
// modifier that would make a step of ten is ignored.
class OneStepSpinBox : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

    // The clamp keeps the direction: 10 becomes 1, -10 becomes -1 and 0 stays 0.
    void stepBy(int steps) override { QSpinBox::stepBy(std::clamp(steps, -1, 1)); }
};

// The spin box shows the remembered value where it can: inside its range,
// and its lowest value for a text that is no number (an empty column).
void showRemembered(QSpinBox *spin, const ServerSettings::Parameter &remembered)
{
    spin->setValue(remembered.value_or(spin->minimum()));
}
} // namespace

SettingsPage::SettingsPage(ConsoleContext &console, QWidget *parent)
    : QWidget(parent)
    , console_(console)
{
    setObjectName(QStringLiteral("TabSheet5"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildPasswordGroup());
    layout->addWidget(buildParameterGroup());
    layout->addStretch();
}

// ---------------------------------------------------------------- controls

QGroupBox *SettingsPage::buildPasswordGroup()
{
    auto *group = new QGroupBox(QStringLiteral("管理员密码"), this);
    group->setObjectName(QStringLiteral("GroupBox3"));
    ComboBox1 = new QComboBox(group);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems(SettingsOperations::administrators());
    ComboBox1->setCurrentIndex(0);
    EditPswd = PasswordField::create("EditPswd", group);
    EditNPswd = PasswordField::create("EditNPswd", group);
    EditNPswd2 = PasswordField::create("EditNPswd2", group);
    BtnYes = new QPushButton(QStringLiteral("确定"), group);
    BtnYes->setObjectName(QStringLiteral("BtnYes"));
    connect(BtnYes, &QPushButton::clicked, this, &SettingsPage::BtnYesClick);

    auto *form = new QFormLayout(group);
    form->addRow(QStringLiteral("管理员:"), ComboBox1);
    form->addRow(QStringLiteral("管理员密码:"), EditPswd);
    form->addRow(QStringLiteral("新密码:"), EditNPswd);
    form->addRow(QStringLiteral("新密码确认:"), EditNPswd2);
    form->addRow(BtnYes);
    return group;
}

QGroupBox *SettingsPage::buildParameterGroup()
{
    auto *group = new QGroupBox(QStringLiteral("参数设定"), this);
    group->setObjectName(QStringLiteral("GroupBox4"));
    auto *form = new QFormLayout(group);
    using namespace SettingsOperations;
    form->addRow(QString::fromUtf8(BonusLabel), addSpin("SEditBonus", BonusRange, bonus_));
    form->addRow(QString::fromUtf8(CountsLabel), addSpin("SEditCounts", CountsRange, counts_));
    form->addRow(QString::fromUtf8(NoPointLabel), addSpin("SEditNoPoint", NoPointRange, noPoint_));
    form->setRowVisible(noPoint_.spin, false);
    CheckBox1 = addCheckBox("CheckBox1", QStringLiteral("系统启动时运行梭哈服务器"));
    CheckBox1->setVisible(false);
    CheckBox2 = addCheckBox("CheckBox2", QStringLiteral("运行梭哈服务器后自动启动"));
    CheckBox3 = addCheckBox("CheckBox3", QStringLiteral("启动梭哈服务器后自动隐藏"));
    CheckBox4 = addCheckBox("CheckBox4", QStringLiteral("隐藏梭哈服务器后自动锁定"));
    for (QCheckBox *box : {CheckBox2, CheckBox3, CheckBox4})
        form->addRow(box);
    BtnSetYes = new QPushButton(QStringLiteral("确定"), group);
    BtnSetYes->setObjectName(QStringLiteral("BtnSetYes"));
    connect(BtnSetYes, &QPushButton::clicked, this, &SettingsPage::BtnSetYesClick);
    form->addRow(BtnSetYes);
    return group;
}

QSpinBox *SettingsPage::addSpin(const char *name, SettingsOperations::Range range, Parameter &parameter)
{
    auto *spin = new OneStepSpinBox(this);
    spin->setObjectName(QLatin1String(name));
    spin->setRange(range.minimum, range.maximum);
    KeyFilters::noTyping(spin);
    // Connected after setRange, which can itself move the value from 0 to a higher minimum and
    // emit valueChanged; that would count as a step. The lambda keeps a reference, so the
    // Parameter passed in has to live as long as the page, as its members do.
    connect(spin, &QSpinBox::valueChanged, this, [&parameter] { parameter.stepped = true; });
    parameter.spin = spin;
    return spin;
}

QCheckBox *SettingsPage::addCheckBox(const char *name, const QString &caption)
{
    auto *box = new QCheckBox(caption, this);
    box->setObjectName(QLatin1String(name));
    return box;
}

// ----------------------------------------------------------- parameters

void SettingsPage::rememberLoaded()
{
    // These are copies: a later change to console_.settings does not reach the three boxes until
    // this runs again.
    bonus_.remembered = console_.settings.BONUS;
    counts_.remembered = console_.settings.COUNTS;
    noPoint_.remembered = console_.settings.NOPOINT;
}

void SettingsPage::showEvent(QShowEvent *event)
{
    // Each showing refills the controls, so going away from the page and back discards unsaved
    // edits.
    QWidget::showEvent(event);
    TabSheet5Show();
}

void SettingsPage::TabSheet5Show()
{
    // Changes that were not saved are dropped.
    for (Parameter *parameter : {&bonus_, &counts_, &noPoint_}) {
        showRemembered(parameter->spin, parameter->remembered);
        // Cleared after showRemembered, because setValue emits valueChanged when the number
        // differs and so sets the flag. In the other order a mere refresh would look like a step,
        // and a save would write the clamped number over the remembered one.
        parameter->stepped = false;
    }
    const ServerSettings &settings = console_.settings;
    // The switches have no remembered copy: they are read from console_.settings at each showing.
    CheckBox1->setChecked(ServerSettings::isOn(settings.SYS1));
    CheckBox2->setChecked(ServerSettings::isOn(settings.SYS2));
    CheckBox3->setChecked(ServerSettings::isOn(settings.SYS3));
    CheckBox4->setChecked(ServerSettings::isOn(settings.SYS4));
}

SettingsOperations::ParameterEdit SettingsPage::edited(const Parameter &parameter)
{
    return {parameter.remembered,
            parameter.stepped ? QString::number(parameter.spin->value()) : ServerSettings::text(parameter.remembered)};
}

void SettingsPage::BtnSetYesClick()
{
    saveParameters();
}

void SettingsPage::saveParameters()
{
    const SettingsOperations::ParameterEdits edits{
        edited(bonus_),
        edited(counts_),
        edited(noPoint_),
        {CheckBox1->isChecked(), CheckBox2->isChecked(), CheckBox3->isChecked(), CheckBox4->isChecked()}};
    console_.change(
        this,
        [actor = console_.actor, port = console_.port, edits, settings = console_.settings](OperatorDesk &lane) {
            return SettingsOperations::saveOnLane(lane, actor, port, edits, settings);
        },
        [this](const SettingsOperations::LaneSave &lane) {
            const SettingsOperations::ParameterSave &save = lane.save;
            if (save.saved) {
                SettingsOperations::takeSwitches(console_.settings, lane.settings);
                for (Parameter *parameter : {&bonus_, &counts_, &noPoint_}) {
                    if (parameter->stepped)
                        parameter->remembered = parameter->spin->value();
                    parameter->stepped = false;
                }
            }
            tell(save.message);
        });
}

// ------------------------------------------------------------- password

void SettingsPage::BtnYesClick()
{
    changePassword();
}

void SettingsPage::changePassword()
{
    console_.change(
        this,
        [actor = console_.actor, administrator = ComboBox1->currentText(), current = EditPswd->text(),
         password = EditNPswd->text(), confirmation = EditNPswd2->text()](OperatorDesk &lane) {
            return SettingsOperations::changePassword(lane, actor, administrator, current, password, confirmation);
        },
        [this](const SettingsOperations::PasswordChange &change) {
            tell(change.message);
            if (!change.changed)
                return;
            EditPswd->clear();
            EditNPswd->clear();
            EditNPswd2->clear();
        });
}

void SettingsPage::tell(const QString &text)
{
    console_.prompt.tell(this, text);
}
