#pragma once
// SYSINI, the rooms: one row per listening port, read and written as the
// one row type ServerSettings by the window, the console and kpdb.

#include "common/ServerSettings.h"

#include <QList>
#include <functional>

class QueryObject;

class RoomStore
{
public:
    explicit RoomStore(QueryObject &query) : query_(query) {}

    // Loads the row of the port into settings, field by field in the order the
    // room reads them; a missing row reads as 0, no parameters and an empty
    // name. A number outside 32 bits or a parameter that is not a whole
    // number throws DatabaseError. textsLoaded runs once TABLES, the
    // parameters and the name are in, before the switches are read. A read that
    // fails ends the load there, and the fields read before it stand. The query
    // is closed also when a read fails, before the failure travels on. True
    // when the port has a row.
    bool load(qint64 port, ServerSettings &settings, const std::function<void()> &textsLoaded = [] {});

    bool exists(qint64 port);

    // Every room, by port.
    struct Room
    {
        qint64 port = 0;
        ServerSettings settings;
    };
    QList<Room> all();

    // A new row for the port; the rows inserted.
    int insert(qint64 port, const ServerSettings &settings);

    // What the console saves of the row: BONUS, COUNTS, NOPOINT (none
    // writes NULL back, for a column that was empty when it was loaded) and
    // the four switches. The rows changed.
    int save(qint64 port, const ServerSettings &settings);

    // TABLES of the port's row, which the console never saves; the rows
    // changed.
    int saveTables(qint64 port, qint32 tables);

private:
    void read(ServerSettings &settings, const std::function<void()> &textsLoaded);
    // A column that may be NULL; empty text reads as none.
    ServerSettings::Parameter parameter(const QString &column) const;

    QueryObject &query_;
};
