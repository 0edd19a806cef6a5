#pragma once
// The traffic list of the message tab ("txtChat"): a list view with uniform
// rows over the host's TrafficRing. Only the rows that are painted are
// decoded from GBK; nothing is laid out per line. refresh() takes in what
// the ring gained (at most ten times a second, from the window's coalescing
// observer) and keeps the newest line in sight unless the operator has
// scrolled up.

#include <QAbstractListModel>
#include <QListView>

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
    void refresh();

private:
    const TrafficRing &ring_;
    // The ring's numbers of row 0 and one past the last row.
    qint64 first_ = 0;
    qint64 end_ = 0;
};

class TrafficList : public QListView
{
    Q_OBJECT

public:
    TrafficList(const TrafficRing &ring, QWidget *parent = nullptr);

    void refresh();
    TrafficListModel &lines() { return model_; }

private:
    TrafficListModel model_;
};
