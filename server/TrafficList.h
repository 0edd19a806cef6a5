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
    TrafficListModel(const TrafficRing &ring, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The line as text, for showing and as its tool tip (a long line is cut
    // short on its row).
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
