/*
 * Mirrors the room as a two-level tree whose positions are the addresses: table t is top-level
 * item t - 1 and seat s its child s - 1. rebuild() makes all nodes anew, and rename() finds one by
 * these positions, so nodes must not be sorted or moved.
 */
#include "server/RoomTree.h"

#include "common/Gbk.h"
#include "room/Room.h"

#include <QPainter>

namespace {
// The two pictures of the tree: a table and a seat.
QIcon treeImage(int index)
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined content until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (index == 1) {
        painter.setBrush(QColor(0, 128, 0));
        painter.drawEllipse(1, 3, 14, 10);
    } else {
        painter.setBrush(QColor(160, 82, 45));
        painter.drawRect(4, 2, 8, 8);
        painter.drawRect(4, 10, 2, 5);
        painter.drawRect(10, 10, 2, 5);
    }
    return QIcon(pixmap);
}
} // namespace

RoomTree::RoomTree(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("TreeView"));
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void RoomTree::rebuild(int tableCount, int noPointTables)
{
    // Deletes the old nodes, so no pointer to one may be kept across a rebuild.
    clear();
    const QIcon table = treeImage(1);
    const QIcon seat = treeImage(2);
    const QString empty = Gbk::toDisplay(Room::emptySeatName());
    for (int t = 1; t <= tableCount; ++t) {
        auto *node = new QTreeWidgetItem(this, {Room::tableTitle(t, t <= noPointTables)});
        node->setIcon(0, table);
        for (int s = 1; s <= Room::SeatsPerTable; ++s)
            (new QTreeWidgetItem(node, {empty}))->setIcon(0, seat);
    }
    expandAll();
}

void RoomTree::rename(int table, int seat, const QByteArray &name)
{
    // topLevelItem() gives null outside the tree, so table 0 is harmless.
    QTreeWidgetItem *node = topLevelItem(table - 1);
    if (node && seat >= 1 && seat <= node->childCount())
        node->child(seat - 1)->setText(0, Gbk::toDisplay(name));
}
