#include "server/TrafficList.h"

#include "common/Gbk.h"
#include "protocol/TrafficRing.h"

#include <QPaintEvent>
#include <QPainter>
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

int TrafficListModel::refresh()
{
    const qint64 before = first_;
    const qint64 shownEnd = end_;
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
    return static_cast<int>(std::min(first_, shownEnd) - before);
}

TrafficList::TrafficList(const TrafficRing &ring, QWidget *parent) : QAbstractItemView(parent), model_(ring)
{
    setModel(&model_);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    // Wire text reads left to right; the rows are laid out for that alone.
    setLayoutDirection(Qt::LeftToRight);
}

void TrafficList::refresh()
{
    QScrollBar *bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const int place = bar->value();
    const int gone = model_.refresh();
    updateGeometries();
    // Scrolled up, the lines in sight stay there while older ones go.
    bar->setValue(following ? bar->maximum() : place - gone);
    viewport()->update();
}

int TrafficList::rowHeight() const
{
    return rowSize_.height();
}

// Every row takes the size of the last one, as a list view of uniform items
// sizes them, and is at least as wide as the viewport: a row narrower than
// the last line is elided where that line would be cut.
void TrafficList::sizeRows()
{
    const int rows = model_.rowCount();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = rows > 0 ? model_.data(model_.index(rows - 1)).toString() : QStringLiteral("0");
    const QSize last = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    rowSize_ = QSize(std::max(last.width(), viewport()->width()), std::max(1, last.height()));
}

int TrafficList::topRow() const
{
    return verticalScrollBar()->value();
}

int TrafficList::rowsInSight() const
{
    return std::max(1, viewport()->height() / rowHeight());
}

QRect TrafficList::visualRect(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    return QRect(QPoint(0, (index.row() - topRow()) * rowHeight()), rowSize_);
}

void TrafficList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int row = index.row();
    const int top = topRow();
    const int shown = rowsInSight();
    QScrollBar *bar = verticalScrollBar();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(row);
        break;
    case PositionAtBottom:
        bar->setValue(row - shown + 1);
        break;
    case PositionAtCenter:
        bar->setValue(row - shown / 2);
        break;
    case EnsureVisible:
        if (row < top)
            bar->setValue(row);
        else if (row >= top + shown)
            bar->setValue(row - shown + 1);
        break;
    }
}

QModelIndex TrafficList::indexAt(const QPoint &point) const
{
    if (point.y() < 0 || !viewport()->rect().contains(point))
        return {};
    return model_.index(topRow() + point.y() / rowHeight());
}

QModelIndex TrafficList::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int rows = model_.rowCount();
    if (rows == 0)
        return {};
    const int row = currentIndex().isValid() ? currentIndex().row() : topRow();
    int next = row;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        next = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        next = row + 1;
        break;
    case MovePageUp:
        next = row - rowsInSight();
        break;
    case MovePageDown:
        next = row + rowsInSight();
        break;
    case MoveHome:
        next = 0;
        break;
    case MoveEnd:
        next = rows - 1;
        break;
    default:
        break;
    }
    return model_.index(std::clamp(next, 0, rows - 1));
}

int TrafficList::verticalOffset() const
{
    return topRow() * rowHeight();
}

void TrafficList::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect shown = rect.normalized().intersected(viewport()->rect());
    const QModelIndex first = indexAt(shown.topLeft());
    const QModelIndex last = indexAt(shown.bottomLeft());
    if (!first.isValid())
        return;
    selectionModel()->select(QItemSelection(first, last.isValid() ? last : model_.index(model_.rowCount() - 1)), command);
}

QRegion TrafficList::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    for (const QItemSelectionRange &range : selection)
        region += visualRect(range.topLeft()).united(visualRect(range.bottomRight())).intersected(viewport()->rect());
    return region;
}

void TrafficList::updateGeometries()
{
    sizeRows();
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, std::max(0, model_.rowCount() - rowsInSight()));
    bar->setPageStep(rowsInSight());
    bar->setSingleStep(1);
    QAbstractItemView::updateGeometries();
}

void TrafficList::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TrafficList::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometries();
    QAbstractItemView::changeEvent(event);
}

void TrafficList::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int first = topRow() + std::max(0, event->rect().top()) / rowHeight();
    const int last = std::min(model_.rowCount() - 1, topRow() + event->rect().bottom() / rowHeight());
    for (int row = first; row <= last; ++row) {
        QStyleOptionViewItem rowOption = option;
        paintRow(painter, rowOption, model_.index(row));
    }
}

// The row as a list view paints an item: as wide as the viewport, by the
// list's delegate and style.
void TrafficList::paintRow(QPainter &painter, QStyleOptionViewItem &option, const QModelIndex &index) const
{
    option.rect = visualRect(index);
    option.rect.setWidth(viewport()->width());
    if (selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    if ((hasFocus() || viewport()->hasFocus()) && currentIndex() == index)
        option.state |= QStyle::State_HasFocus;
    itemDelegate()->paint(&painter, option, index);
}
