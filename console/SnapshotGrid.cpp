#include "console/SnapshotGrid.h"

#include <QHeaderView>

class SnapshotGrid::Model : public QAbstractTableModel
{
public:
    Model(const QList<Column> &columns, QObject *parent)
        : QAbstractTableModel(parent)
        , columns_(columns)
    {
    }

    void setCells(int rows, Cell cell)
    {
        beginResetModel();
        rows_ = rows;
        cell_ = std::move(cell);
        endResetModel();
    }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : columns_.size(); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return cell_(index.row(), index.column());
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The base class numbers the rows from 1.
        if (orientation != Qt::Horizontal)
            return QAbstractTableModel::headerData(section, orientation, role);
        if (role == Qt::DisplayRole)
            return columns_.at(section).title;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    QList<Column> columns_;
    int rows_ = 0;
    Cell cell_;
};

SnapshotGrid::SnapshotGrid(const QList<Column> &columns, QWidget *parent)
    : QTableView(parent)
    , model_(new Model(columns, this))
{
    // The model is set before the widths, because the header has no sections to resize until then.
    setModel(model_);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < columns.size(); ++i) {
        if (columns[i].width > 0)
            setColumnWidth(i, columns[i].width);
    }
}

void SnapshotGrid::setCells(int rows, Cell cell)
{
    model_->setCells(rows, std::move(cell));
}

int SnapshotGrid::rowCount() const
{
    return model_->rowCount();
}
