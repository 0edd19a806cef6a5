#pragma once
// The traffic list of the message tab ("txtChat"): a view of uniform rows
// over the host's TrafficRing. Only the rows in sight are decoded from GBK,
// laid out and painted: a refresh costs the same with ten lines or with the
// ring's ten thousand, and no row but the last (which sizes them all, as in
// a list view of uniform items) is measured apart from its painting.
// refresh() takes in what the ring gained (at most ten times a second, from
// the window's coalescing observer) and keeps the newest line in sight
// unless the operator has scrolled up.

#include <QAbstractItemView>
#include <QAbstractListModel>

class TrafficRing;

class TrafficListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The whole line as text; its row shows its first RowBytes bytes (more
    // than the list is ever wide: a long line would be laid out in full only
    // to be elided), its tool tip all of it.
    static constexpr int LineRole = Qt::UserRole;
    static constexpr qsizetype RowBytes = 256;

    TrafficListModel(const TrafficRing &ring, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Rows for the lines the ring dropped go, rows for its new lines come.
    // The number of rows that went from the top.
    int refresh();

private:
    const TrafficRing &ring_;
    // The ring's numbers of row 0 and one past the last row.
    qint64 first_ = 0;
    qint64 end_ = 0;
};

// The scroll bar counts rows: its value is the top row in sight.
class TrafficList : public QAbstractItemView
{
    Q_OBJECT

public:
    TrafficList(const TrafficRing &ring, QWidget *parent = nullptr);

    void refresh();
    TrafficListModel &lines() { return model_; }

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void sizeRows();
    int rowHeight() const;
    int topRow() const;
    // Rows that fit in the viewport whole (at least one).
    int rowsInSight() const;
    void paintRow(QPainter &painter, QStyleOptionViewItem &option, const QModelIndex &index) const;

    TrafficListModel model_;
    QSize rowSize_{1, 1};
};
