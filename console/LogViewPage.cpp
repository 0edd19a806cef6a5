/*
 * Lays out a refresh button above a grid and fills the grid on demand. A press sends a job to the
 * desk's lane, and its answer comes back to the view's thread, where the rows are set.
 */
#include "console/LogViewPage.h"

#include "console/ConsoleContext.h"
#include "console/SnapshotGrid.h"
#include "operations/Listings.h"
#include "operations/OperatorDesk.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

LogViewPage::LogViewPage(ConsoleContext &console, QWidget *parent)
    : QWidget(parent)
    , console_(console)
{
    setObjectName(QStringLiteral("TabSheet6"));
    BtnFlashLog = new QPushButton(QStringLiteral("刷新"), this);
    BtnFlashLog->setObjectName(QStringLiteral("BtnFlashLog"));
    connect(BtnFlashLog, &QPushButton::clicked, this, &LogViewPage::BtnFlashLogClick);
    DBGrid2 = new SnapshotGrid({{QStringLiteral("时间"), 60},
                                {QStringLiteral("管理员"), 60},
                                {QStringLiteral("操作日志"), 300}},
                               this);
    DBGrid2->setObjectName(QStringLiteral("DBGrid2"));

    auto *top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(BtnFlashLog);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(DBGrid2, 1);
}

LogViewPage::~LogViewPage() = default;

void LogViewPage::BtnFlashLogClick()
{
    // Disabled until the last callback below, which runs after a failure too, so presses cannot
    // pile up reads and the button does not stay dead.
    BtnFlashLog->setEnabled(false);
    // The job runs on the desk's lane, so it captures nothing of the page; only the later
    // callbacks touch widgets.
    console_.ask(
        this, [](OperatorDesk &lane) { return Listings::log(*lane.another(QStringLiteral("QueryTableLog"))); },
        [this](const QList<Listings::LogEntry> &log) { DBGrid2->setRows(log); },
        [this] { BtnFlashLog->setEnabled(true); });
}
