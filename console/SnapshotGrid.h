#pragma once
// A read-only grid over a full snapshot of a table: every row is read and the
// statement finished before the grid is given them, so the grid holds no open
// statement (and no read lock) and changes only when it is given new rows.

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QTableView>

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

    // Shows these rows: the fields of each, in the order of the columns.
    template <typename Row>
    void setRows(const QList<Row> &rows)
    {
        QList<QStringList> fields;
        fields.reserve(rows.size());
        for (const Row &row : rows)
            fields.append(row.fields());
        setFields(std::move(fields));
    }
    int rowCount() const;

private:
    void setFields(QList<QStringList> rows);

    class Model;
    Model *model_;
};
