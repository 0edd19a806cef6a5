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
    // The cast is valid only after the test above, because only focus events are QFocusEvent
    // objects.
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
    // This must follow both group builders, since the fields and buttons named here are null until
    // those have run. The order crosses from the first group into the second.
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

    // The layout belongs to the group, so adding the page's fields and buttons to it makes them
    // children of the group.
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
    // Twelve bytes hold twelve ASCII characters or six double-byte ones.
    GbkLengthValidator::attach(edit, NameBytes);
    // The page itself watches the field, which is how leaving it reaches eventFilter.
    edit->installEventFilter(this);
    return edit;
}

QLineEdit *PointsPage::addBalanceField(const char *name)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    // A disabled field takes no focus, so the operator cannot land in it by Tab or by mouse.
    edit->setEnabled(false);
    QPalette palette = edit->palette();
    // The field is drawn with the Disabled colours; setting all three groups alike keeps its
    // background the same in each state.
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
    // The byte limit covers text however it arrives, while this filter sees only key presses.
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
    // Runs each time the page is shown, so work starts at the first name field.
    user_.name->setFocus();
}

// Finds the record by comparing widget addresses. An event that arrives while a field is still
// being built finds no match, because its pointer is stored only after addNameField returns.
PointsPage::Account *PointsPage::accountOf(QObject *nameField)
{
    for (Account *account : {&user_, &source_, &target_}) {
        if (account->name == nameField)
            return account;
    }
    // eventFilter relies on null here to pass over objects that are not name fields.
    return nullptr;
}

bool PointsPage::eventFilter(QObject *watched, QEvent *event)
{
    // EditUserExit, EditUser1Exit, EditUser2Exit. A click on a button takes
    // the focus first, and the button's action waits for this lookup's
    // answer, so it sees the flag of the text it was given.
    Account *account = accountOf(watched);
    if (account && leavesForAnotherControl(event))
        lookUp(*account);
    return QWidget::eventFilter(watched, event);
}

void PointsPage::lookUp(Account &account)
{
    // The text exactly as typed: no trimming, and an empty name is looked up too.
    console_.ask(
        this, [name = account.name->text()](OperatorDesk &lane) { return PointsOperations::lookUp(lane, name); },
        [&account](const PointsOperations::Seen &seen) {
            account.counts->setText(seen.counts);
            account.found = seen.found ? 1 : 0;
        });
}

// ------------------------------------------------------------- actions

void PointsPage::BtnAddClick()
{
    console_.inTurn(this, [this] { addPoints(); });
}

void PointsPage::BtnCutClick()
{
    console_.inTurn(this, [this] { subtractPoints(); });
}

void PointsPage::BtnOKClick()
{
    console_.inTurn(this, [this] { transferPoints(); });
}

PointsOperations::Seen PointsPage::seen(const Account &account)
{
    // The flag starts at 0, so a name that was never looked up counts as not found. The balance is
    // the text on screen, not a fresh read.
    return {account.name->text(), account.found == 1, account.counts->text()};
}

void PointsPage::addPoints()
{
    using namespace PointsOperations;
    if (refuse(checkCredit(seen(user_), EditAdd->text())) || !confirm(creditQuestion()))
        return;
    change(&PointsOperations::credit);
}

void PointsPage::subtractPoints()
{
    using namespace PointsOperations;
    if (refuse(checkDebit(seen(user_), EditAdd->text())) || !confirm(debitQuestion()))
        return;
    change(&PointsOperations::debit);
}

bool PointsPage::refuse(const PointsOperations::Refusal &refusal)
{
    if (refusal)
        tell(*refusal);
    // True tells the caller to stop, so a check that passes must yield an empty optional.
    return refusal.has_value();
}

namespace {
// A change with the balances read again after it, in the same trip.
template <typename Outcome>
struct Changed
{
    Outcome outcome;
    std::optional<PointsOperations::Seen> first;
    std::optional<PointsOperations::Seen> second;

    // What the operator is told, then the balances read again; the amount
    // is cleared once the change was done.
    template <typename Tell>
    void show(const Tell &tell, QLineEdit *firstCounts, QLineEdit *secondCounts, QLineEdit *amount) const
    {
        if (outcome.message)
            tell(*outcome.message);
        if (first)
            firstCounts->setText(first->counts);
        // A change of one account reads one balance and shows no second.
        if (second && secondCounts)
            secondCounts->setText(second->counts);
        if (outcome.done())
            amount->clear();
    }
};
} // namespace

void PointsPage::change(PointsChange operation)
{
    using namespace PointsOperations;
    console_.change(
        this,
        [operation, actor = console_.actor, user = seen(user_), amount = EditAdd->text()](OperatorDesk &lane) {
            Changed<Outcome> changed{operation(lane, actor, user, amount), {}, {}};
            // An account gone since the lookup leaves the display as it was.
            if (changed.outcome.change != Change::NoAccount)
                changed.first = PointsOperations::lookUp(lane, user.name);
            return changed;
        },
        [this](const Changed<Outcome> &changed) {
            changed.show([this](const QString &text) { tell(text); }, user_.counts, nullptr, EditAdd);
        });
}

void PointsPage::transferPoints()
{
    using namespace PointsOperations;
    if (refuse(checkTransfer(seen(source_), seen(target_), EditMove->text())) || !confirm(transferQuestion()))
        return;
    console_.change(
        this,
        [actor = console_.actor, source = seen(source_), target = seen(target_),
         amount = EditMove->text()](OperatorDesk &lane) {
            Changed<TransferOutcome> changed{transfer(lane, actor, source, target, amount), {}, {}};
            const Transfer done = changed.outcome.transfer;
            if (done == Transfer::Done || done == Transfer::SourceShort)
                changed.first = PointsOperations::lookUp(lane, source.name);
            if (done == Transfer::Done || done == Transfer::TargetOutOfRange)
                changed.second = PointsOperations::lookUp(lane, target.name);
            return changed;
        },
        [this](const Changed<TransferOutcome> &changed) {
            changed.show([this](const QString &text) { tell(text); }, source_.counts, target_.counts, EditMove);
        });
}

void PointsPage::tell(const QString &text)
{
    // The page is passed as the parent, so the box belongs to its window.
    console_.prompt.tell(this, text);
}

bool PointsPage::confirm(const QString &text)
{
    return console_.prompt.confirm(this, text);
}
