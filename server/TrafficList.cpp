/*
 * Shows a ring of traffic lines as list rows without copying them. The model keeps just the range
 * of line numbers it has announced to the view and reads the ring when a row is asked for;
 * refresh() moves that range to match the ring.
 */
#include "server/TrafficList.h"

#include "common/Gbk.h"
#include "protocol/TrafficRing.h"

#include <QScrollBar>
#include <algorithm>

TrafficListModel::TrafficListModel(const TrafficRing &ring, QObject *parent)
    : QAbstractListModel(parent), ring_(ring), first_(ring.firstNumber()), end_(ring.endNumber())
{
}

int TrafficListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a row has no children.
    return parent.isValid() ? 0 : static_cast<int>(end_ - first_);
}

QVariant TrafficListModel::data(const QModelIndex &index, int role) const
{
    const qint64 number = first_ + index.row();
    // A row whose line the ring dropped since the last refresh shows empty
    // until the next refresh removes it.
    if (!index.isValid() || number < ring_.firstNumber() || number >= ring_.endNumber())
        return QVariant();
    const QByteArray &line = ring_.line(number);
    switch (role) {
    case Qt::DisplayRole:
        return Gbk::toDisplay(line.size() > RowBytes ? Gbk::cutAtCharacter(line, RowBytes) : line);
    case Qt::ToolTipRole:
    case LineRole:
        return Gbk::toDisplay(line);
    default:
        return QVariant();
    }
}

void TrafficListModel::refresh()
{
    // With rows 100 to 149 and a ring now holding 120 to 169, 20 rows go and 20 come. If the ring
    // holds 200 to 259, all 50 rows go, the empty range jumps to 200 and 60 rows come.
    const qint64 gone = std::min(ring_.firstNumber(), end_) - first_;
    if (gone > 0) {
        beginRemoveRows(QModelIndex(), 0, static_cast<int>(gone) - 1);
        first_ += gone;
        endRemoveRows();
    }
    // Every row went, and lines behind them too: start at the ring's oldest.
    if (first_ < ring_.firstNumber())
        first_ = end_ = ring_.firstNumber();
    const qint64 added = ring_.endNumber() - end_;
    if (added > 0) {
        beginInsertRows(QModelIndex(), rowCount(), rowCount() + static_cast<int>(added) - 1);
        end_ += added;
        endInsertRows();
    }
}

TrafficList::TrafficList(const TrafficRing &ring, QWidget *parent) : QListView(parent), model_(ring)
{
    setModel(&model_);
    setUniformItemSizes(true);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
}

void TrafficList::refresh()
{
    const QScrollBar *bar = verticalScrollBar();
    // Measured before the model grows, because new rows raise the maximum and the old position
    // would no longer equal it.
    const bool following = bar->value() == bar->maximum();
    model_.refresh();
    if (following)
        scrollToBottom();
}
