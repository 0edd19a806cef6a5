#include "console/PointsPage.h"

#include "console/ConsoleContext.h"
#include "console/GbkLengthValidator.h"
#include "console/KeyFilters.h"
#include "console/OperatorPrompt.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The focus leaves a field for another control of the window, not because
// the window lost the activation or a context menu opened over the field.
bool leavesForAnotherControl(const QEvent *event)
{
    if (event->type() != QEvent::FocusOut)
        return false;
    const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}
} // namespace

PointsPage::PointsPage(ConsoleContext &console, QWidget *parent)
    : QWidget(parent)
    , console_(console)
{
    setObjectName(QStringLiteral("TabSheet4"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(buildChangeGroup());
    layout->addWidget(buildTransferGroup(), 1);
    QWidget::setTabOrder(user_.name, EditAdd);
    QWidget::setTabOrder(EditAdd, BtnAdd);
    QWidget::setTabOrder(BtnAdd, BtnCut);
    QWidget::setTabOrder(BtnCut, source_.name);
    QWidget::setTabOrder(source_.name, target_.name);
    QWidget::setTabOrder(target_.name, EditMove);
    QWidget::setTabOrder(EditMove, BtnOK);
}

// ---------------------------------------------------------------- controls

QGroupBox *PointsPage::buildChangeGroup()
{
    auto *group = new QGroupBox(QStringLiteral("用户点数加减"), this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    user_.name = addNameField("EditUser");
    user_.counts = addBalanceField("EditCounts");
    EditAdd = addAmountField("EditAdd");
    BtnAdd = addButton("BtnAdd", QStringLiteral("加"), &PointsPage::BtnAddClick);
    BtnCut = addButton("BtnCut", QStringLiteral("减"), &PointsPage::BtnCutClick);

    auto *grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("用户名:")), 0, 0);
    grid->addWidget(user_.name, 0, 1);
    grid->addWidget(user_.counts, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("点数值:")), 1, 0);
    grid->addWidget(EditAdd, 1, 1);
    grid->addWidget(BtnAdd, 2, 1);
    grid->addWidget(BtnCut, 2, 2);
    return group;
}

QGroupBox *PointsPage::buildTransferGroup()
{
    auto *group = new QGroupBox(QStringLiteral("用户间点数转移"), this);
    group->setObjectName(QStringLiteral("GroupBox2"));
    source_.name = addNameField("EditUser1");
    source_.counts = addBalanceField("EditCounts1");
    target_.name = addNameField("EditUser2");
    target_.counts = addBalanceField("EditCounts2");
    EditMove = addAmountField("EditMove");
    BtnOK = addButton("BtnOK", QStringLiteral("转移"), &PointsPage::BtnOKClick);
    auto *moveTo = new QLabel(QStringLiteral("转移到"));
    moveTo->setObjectName(QStringLiteral("LabelMoveTo"));
    moveTo->setStyleSheet(QStringLiteral("color: red"));

    auto *grid = new QGridLayout(group);
    grid->addWidget(new QLabel(QStringLiteral("源用户名:")), 0, 0);
    grid->addWidget(source_.name, 0, 1);
    grid->addWidget(source_.counts, 0, 2);
    grid->addWidget(moveTo, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("目标用户名:")), 2, 0);
    grid->addWidget(target_.name, 2, 1);
    grid->addWidget(target_.counts, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("点数值:")), 3, 0);
    grid->addWidget(EditMove, 3, 1);
    grid->addWidget(BtnOK, 4, 1);
    grid->setRowStretch(5, 1);
    return group;
}

QLineEdit *PointsPage::addNameField(const char *name)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    GbkLengthValidator::attach(edit, NameBytes);
    edit->installEventFilter(this);
    return edit;
}

QLineEdit *PointsPage::addBalanceField(const char *name)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    edit->setEnabled(false);
    QPalette palette = edit->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, palette.color(QPalette::Active, QPalette::Dark));
    edit->setPalette(palette);
    return edit;
}

QLineEdit *PointsPage::addAmountField(const char *name)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    GbkLengthValidator::attach(edit, AmountBytes);
    KeyFilters::digitsOnly(edit);
    return edit;
}

QPushButton *PointsPage::addButton(const char *name, const QString &caption, void (PointsPage::*handler)())
{
    auto *button = new QPushButton(caption, this);
    button->setObjectName(QLatin1String(name));
    connect(button, &QPushButton::clicked, this, handler);
    return button;
}

// ------------------------------------------------------------ lookups

void PointsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    TabSheet4Show();
}

void PointsPage::TabSheet4Show()
{
    user_.name->setFocus();
}

PointsPage::Account *PointsPage::accountOf(QObject *nameField)
{
    for (Account *account : {&user_, &source_, &target_}) {
        if (account->name == nameField)
            return account;
    }
    return nullptr;
}

bool PointsPage::eventFilter(QObject *watched, QEvent *event)
{
    // EditUserExit, EditUser1Exit, EditUser2Exit. A click on a button takes
    // the focus first, so the button sees the flag of the text it was given.
    Account *account = accountOf(watched);
    if (account && leavesForAnotherControl(event))
        console_.guarded([&] { lookUp(*account); });
    return QWidget::eventFilter(watched, event);
}

void PointsPage::lookUp(Account &account)
{
    // The text exactly as typed: no trimming, and an empty name is looked up too.
    account.found = reread(account) ? 1 : 0;
}

bool PointsPage::reread(Account &account)
{
    const PointsOperations::Seen seen = PointsOperations::lookUp(console_.desk, account.name->text());
    account.counts->setText(seen.counts);
    return seen.found;
}

// ------------------------------------------------------------- actions

void PointsPage::BtnAddClick()
{
    console_.guarded([this] { addPoints(); });
}

void PointsPage::BtnCutClick()
{
    console_.guarded([this] { subtractPoints(); });
}

void PointsPage::BtnOKClick()
{
    console_.guarded([this] { transferPoints(); });
}

PointsOperations::Seen PointsPage::seen(const Account &account)
{
    return {account.name->text(), account.found == 1, account.counts->text()};
}

void PointsPage::addPoints()
{
    using namespace PointsOperations;
    if (refuse(checkCredit(seen(user_), EditAdd->text())) || !confirm(creditQuestion()))
        return;
    showChange(credit(console_.desk, console_.actor, seen(user_), EditAdd->text()));
}

void PointsPage::subtractPoints()
{
    using namespace PointsOperations;
    if (refuse(checkDebit(seen(user_), EditAdd->text())) || !confirm(debitQuestion()))
        return;
    showChange(debit(console_.desk, console_.actor, seen(user_), EditAdd->text()));
}

bool PointsPage::refuse(const PointsOperations::Refusal &refusal)
{
    if (refusal)
        tell(*refusal);
    return refusal.has_value();
}

void PointsPage::showChange(const PointsOperations::Outcome &outcome)
{
    if (outcome.message)
        tell(*outcome.message);
    // An account gone since the lookup leaves the display as it was.
    if (outcome.change == PointsOperations::Change::NoAccount)
        return;
    reread(user_);
    if (outcome.done())
        EditAdd->clear();
}

void PointsPage::transferPoints()
{
    using namespace PointsOperations;
    if (refuse(checkTransfer(seen(source_), seen(target_), EditMove->text())) || !confirm(transferQuestion()))
        return;
    const TransferOutcome outcome = transfer(console_.desk, console_.actor, seen(source_), seen(target_), EditMove->text());
    if (outcome.message)
        tell(*outcome.message);
    switch (outcome.transfer) {
    case Transfer::Done:
        reread(source_);
        reread(target_);
        EditMove->clear();
        break;
    case Transfer::SourceShort:
        reread(source_);
        break;
    case Transfer::TargetOutOfRange:
        reread(target_);
        break;
    case Transfer::NotChanged:
        break;
    }
}

void PointsPage::tell(const QString &text)
{
    console_.prompt.tell(this, text);
}

bool PointsPage::confirm(const QString &text)
{
    return console_.prompt.confirm(this, text);
}
