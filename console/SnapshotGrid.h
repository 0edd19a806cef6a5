#pragma once
// A read-only grid over a full snapshot of a table: every row is read and the
// statement finished before the grid is given them, so the grid holds no open
// statement (and no read lock) and changes only when it is given new rows.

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

    // Shows these rows, each column read by its field's name.
    void setRows(QList<QSqlRecord> rows);
    int rowCount() const;

private:
    class Model;
    Model *model_;
};
