#pragma once
// The tab "玩家信息": every player account in a read-only grid, with the
// number of accounts and the totals of their points and bonus points above
// it. The password column is never read into the grid.

#include <QWidget>

#include <memory>

struct ConsoleContext;
class QLabel;
class QPushButton;
class OperatorDesk;
class SnapshotGrid;

class PlayerViewPage : public QWidget
{
    Q_OBJECT

public:
    explicit PlayerViewPage(ConsoleContext &console, QWidget *parent = nullptr);
    ~PlayerViewPage() override;

    // The "刷新" button; the main window also runs it as its last activation step.
    void BtnFlashClick();

private:
    QLabel *addTotalLabel(const char *name, const QString &prefix);
    void reload();
    void showTotals();

    ConsoleContext &console_;
    std::unique_ptr<OperatorDesk> QueryTableUser;
    QLabel *LAllName = nullptr;
    QLabel *LAllCounts = nullptr;
    QLabel *LAllBonus = nullptr;
    QPushButton *BtnFlash = nullptr;
    SnapshotGrid *DBGrid1 = nullptr;
};
