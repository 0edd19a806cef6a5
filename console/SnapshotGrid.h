#pragma once
// A read-only grid over a full snapshot of a table: every row is read and the
// statement finished before the grid is given them, so the grid holds no open
// statement (and no read lock) and changes only when it is given new rows.

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QTableView>
#include <functional>
#include <memory>

class SnapshotGrid : public QTableView
{
    Q_OBJECT

public:
    // A column of the grid: its centred title and its width in pixels (0:
    // the grid's default).
    struct Column
    {
        QString title;
        int width = 0;
    };

    SnapshotGrid(const QList<Column> &columns, QWidget *parent = nullptr);

    // Shows these rows: the fields of each, in the order of the columns. A
    // row's fields are read only for the cells shown.
    template <typename Row>
    void setRows(QList<Row> rows)
    {
        const auto kept = std::make_shared<const QList<Row>>(std::move(rows));
        setCells(kept->size(), [kept](int row, int column) { return kept->at(row).fields().value(column); });
    }
    int rowCount() const;

private:
    using Cell = std::function<QString(int row, int column)>;
    void setCells(int rows, Cell cell);

    class Model;
    Model *model_;
};
