#include "operations/OperatorDesk.h"

#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/Schema.h"

OperatorDesk::OperatorDesk(QueryObject &query)
    : query_(query)
{
}

OperatorDesk::OperatorDesk(Database &database, const QString &name)
    : own_(std::make_unique<QueryObject>(database, name))
    , query_(*own_)
{
}

OperatorDesk::OperatorDesk(const DatabaseConfig &config)
    : database_(std::make_unique<Database>(config, Schema::upgrade))
    , own_(std::make_unique<QueryObject>(*database_, QStringLiteral("Query")))
    , query_(*own_)
{
}

Database &OperatorDesk::database()
{
    return query_.database();
}

std::unique_ptr<OperatorDesk> OperatorDesk::another(const QString &name)
{
    return std::make_unique<OperatorDesk>(query_.database(), name);
}

OperatorDesk::~OperatorDesk() = default;
