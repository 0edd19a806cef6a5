#pragma once
// The room tree of the game tab ("TreeView"): one node per table in use,
// four seat nodes under each, showing the seat's player or "<空位>".

#include <QByteArray>
#include <QTreeWidget>

class RoomTree : public QTreeWidget
{
    Q_OBJECT

public:
    explicit RoomTree(QWidget *parent = nullptr);

    // Tables 1 to tableCount, the first noPointTables marked as not counting
    // points, every seat "<空位>", all expanded.
    void rebuild(int tableCount, int noPointTables);
    // The seat's node shows the name (GBK bytes); a seat outside the tree
    // changes nothing.
    void rename(int table, int seat, const QByteArray &name);
};
