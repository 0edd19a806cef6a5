#pragma once
// A read-only grid over a full snapshot of rows that a store read: every row
// is read and the statement finished before the grid shows them, so the grid
// holds no open statement (and no read lock) and changes only when it is
// given rows again.

#include <QAbstractTableModel>
#include <QList>
#include <QSqlRecord>
#include <QTableView>

class SnapshotGrid : public QTableView
{
    Q_OBJECT

public:
    // A column of the grid: the table's column, its centred title, and its
    // width in pixels (0: the grid's default).
    struct Column
    {
        QString field;
        QString title;
        int width = 0;
    };

    SnapshotGrid(const QList<Column> &columns, QWidget *parent = nullptr);

    // Shows these rows, each column the row's field of the column's name.
    void setRows(const QList<QSqlRecord> &rows);
    int rowCount() const;

private:
    class Model;
    Model *model_;
};
