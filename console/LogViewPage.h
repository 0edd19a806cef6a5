#pragma once
// The tab "操作日志": the operator log, read only when its button is pressed.

#include <QWidget>

struct ConsoleContext;
class QPushButton;
class SnapshotGrid;

class LogViewPage : public QWidget
{
    Q_OBJECT

public:
    explicit LogViewPage(ConsoleContext &console, QWidget *parent = nullptr);
    ~LogViewPage() override;

    void BtnFlashLogClick();

private:
    ConsoleContext &console_;
    QPushButton *BtnFlashLog = nullptr;
    SnapshotGrid *DBGrid2 = nullptr;
};
