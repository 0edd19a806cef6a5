#pragma once
// The tab "玩家信息": every player account in a read-only grid, with the
// number of accounts and the totals of their points and bonus points above
// it. The password column is never read into the grid.

#include "operations/Listings.h"

#include <QWidget>

struct ConsoleContext;
class QLabel;
class QPushButton;
class SnapshotGrid;

class PlayerViewPage : public QWidget
{
    Q_OBJECT

public:
    explicit PlayerViewPage(ConsoleContext &console, QWidget *parent = nullptr);
    ~PlayerViewPage() override;

    // The "刷新" button; the main window also runs it as its last activation
    // step. The grid and the totals are shown once the desk answered.
    void BtnFlashClick();

private:
    QLabel *addTotalLabel(const char *name, const QString &prefix);
    void showTotals(const Listings::PlayerTotals &totals);

    ConsoleContext &console_;
    QLabel *LAllName = nullptr;
    QLabel *LAllCounts = nullptr;
    QLabel *LAllBonus = nullptr;
    QPushButton *BtnFlash = nullptr;
    SnapshotGrid *DBGrid1 = nullptr;
};
