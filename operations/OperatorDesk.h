#pragma once
// The one door through which the operator's views (the window's tabs and
// lock, the browser console, kpdb) reach a room's records: every operation
// of operations/ takes the desk, and no view holds a query object, a store
// or a statement. A desk works through one named query object of the data
// layer, whose name appears in the failure texts.

#include <QString>
#include <memory>

class Database;
class QueryObject;
struct DatabaseConfig;

class OperatorDesk
{
public:
    // A desk over a query object that outlives it (the host's console query).
    explicit OperatorDesk(QueryObject &query);
    // A desk over a query object of its own on the database, named for the
    // failure texts (a view's listing: "QueryTableUser").
    OperatorDesk(Database &database, const QString &name);
    // A desk of its own on the database the configuration names, opened by
    // the first statement (kpdb's), on the query object "Query".
    explicit OperatorDesk(const DatabaseConfig &config);
    // A desk of its own on the same database as this one.
    std::unique_ptr<OperatorDesk> another(const QString &name);
    ~OperatorDesk();

    OperatorDesk(const OperatorDesk &) = delete;
    OperatorDesk &operator=(const OperatorDesk &) = delete;

    // The query object, for the operations below the door only.
    QueryObject &query() { return query_; }
    // The database, for kpdb's work on whole databases (dump, load, the Jet
    // conversion), which has no row of its own.
    Database &database();

private:
    std::unique_ptr<Database> database_;
    std::unique_ptr<QueryObject> own_;
    QueryObject &query_;
};
