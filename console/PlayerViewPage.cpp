/*
 * Shows the player list with three totals above it, both read anew at each press of the button.
 * The press sends one job to the desk's lane that gathers list and totals into a single Refresh;
 * back on the view's thread that answer fills the grid and the labels.
 */
#include "console/PlayerViewPage.h"

#include "console/ConsoleContext.h"
#include "console/SnapshotGrid.h"
#include "operations/OperatorDesk.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The prefix of a totals label, kept apart from the value it shows.
const char *const PrefixProperty = "prefix";
} // namespace

PlayerViewPage::PlayerViewPage(ConsoleContext &console, QWidget *parent)
    : QWidget(parent)
    , console_(console)
{
    setObjectName(QStringLiteral("TabSheet3"));
    LAllName = addTotalLabel("LAllName", QStringLiteral("用户总数:"));
    LAllCounts = addTotalLabel("LAllCounts", QStringLiteral("用户总点数:"));
    LAllBonus = addTotalLabel("LAllBonus", QStringLiteral("总红点:"));
    BtnFlash = new QPushButton(QStringLiteral("刷新"), this);
    BtnFlash->setObjectName(QStringLiteral("BtnFlash"));
    connect(BtnFlash, &QPushButton::clicked, this, &PlayerViewPage::BtnFlashClick);
    DBGrid1 = new SnapshotGrid({{QStringLiteral("姓名")},
                                {QStringLiteral("点数")},
                                {QStringLiteral("红点"), 50},
                                {QStringLiteral("性别")},
                                {QStringLiteral("年龄")},
                                {QStringLiteral("Email")},
                                {QStringLiteral("Oicq")},
                                {QStringLiteral("电话")},
                                {QStringLiteral("手机")}},
                               this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));

    auto *top = new QHBoxLayout;
    top->addWidget(LAllName);
    top->addWidget(LAllCounts);
    top->addWidget(LAllBonus);
    top->addStretch();
    top->addWidget(BtnFlash);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(DBGrid1, 1);
}

PlayerViewPage::~PlayerViewPage() = default;

QLabel *PlayerViewPage::addTotalLabel(const char *name, const QString &prefix)
{
    auto *label = new QLabel(prefix, this);
    label->setObjectName(QLatin1String(name));
    // showTotals() replaces the whole label text, so the prefix is kept as a property; rebuilding
    // from the shown text would add each new number behind the old one.
    label->setProperty(PrefixProperty, prefix);
    return label;
}

namespace {
// Carries both results across the lanes in one answer, so the page takes them together.
struct Refresh
{
    QList<Listings::Player> players;
    Listings::PlayerTotals totals;
};
} // namespace

void PlayerViewPage::BtnFlashClick()
{
    // Enabled again by the last callback, whether the refresh succeeded or failed.
    BtnFlash->setEnabled(false);
    console_.ask(
        this,
        [](OperatorDesk &lane) {
            // The listing on a query object of its own, as its failures name it.
            Refresh refresh{Listings::players(*lane.another(QStringLiteral("QueryTableUser"))), {}};
            // Runs only after the listing has succeeded. If either read fails there is no Refresh,
            // and the page keeps its former rows and totals.
            refresh.totals = Listings::playerTotals(lane);
            return refresh;
        },
        [this](const Refresh &refresh) {
            DBGrid1->setRows(refresh.players);
            showTotals(refresh.totals);
        },
        [this] { BtnFlash->setEnabled(true); });
}

// Touches widgets, so it belongs on the view's thread; it can be repeated, as each call starts
// from the stored prefix.
void PlayerViewPage::showTotals(const Listings::PlayerTotals &totals)
{
    // Values and labels are paired by index: both arrays must keep the same order, and a further
    // total needs an entry in each and a higher loop bound.
    const QString values[] = {totals.accounts, totals.counts, totals.bonus};
    QLabel *labels[] = {LAllName, LAllCounts, LAllBonus};
    for (int i = 0; i < 3; ++i)
        labels[i]->setText(labels[i]->property(PrefixProperty).toString() + values[i]);
}
