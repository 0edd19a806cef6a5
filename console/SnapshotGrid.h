#pragma once
// A read-only grid over a full snapshot of a table: every row is read and the
// statement finished before the grid shows them, so the grid holds no open
// statement (and no read lock) and changes only at the next reload.

#include <QAbstractTableModel>
#include <QList>
#include <QSqlRecord>
#include <QTableView>

class QueryObject;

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

    // Reads the columns of every row of the table and shows them.
    void reload(QueryObject &query, const QString &table);
    int rowCount() const;

private:
    class Model;
    Model *model_;
};
