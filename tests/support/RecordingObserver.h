#pragma once
// A room observer that keeps what the room told it about seats, connections,
// traffic and errors, for tests that run the protocol core without a window.

#include "protocol/RoomObserver.h"

#include <QByteArrayList>
#include <QList>
#include <QStringList>

class RecordingObserver : public RoomObserver
{
public:
    struct Rename
    {
        int table;
        int seat;
        QByteArray name;
        bool operator==(const Rename &) const = default;
    };
    struct Count
    {
        int connections;
        SeatChange change;
        bool operator==(const Count &) const = default;
    };

    void roomRebuilt(int, int) override {}
    void seatRenamed(int table, int seat, const QByteArray &name) override;
    void onlineCountChanged(int connections, SeatChange change) override;
    void trafficLine(const QByteArray &line) override;
    void errorText(const QString &text) override;

    QList<Rename> renames;
    QList<Count> counts;
    QByteArrayList trafficLines;
    QStringList errors;
};
