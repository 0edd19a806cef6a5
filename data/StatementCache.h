#pragma once
// The statements prepared on one connection, kept by their text: each is
// prepared once and then only bound and executed, so PostgreSQL sees one
// exchange per use instead of PREPARE, EXECUTE and DEALLOCATE.

#include <QHash>
#include <QString>
#include <memory>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

class StatementCache
{
public:
    ~StatementCache() { clear(); }

    // The statement prepared on `connection`, prepared now when it is new;
    // nullptr and the error when the database refuses it. The connection
    // must be the one every kept statement was prepared on.
    QSqlQuery *prepared(const QSqlDatabase &connection, const QString &sql, QSqlError &error);

    // Forgets every statement, before its connection closes.
    void clear();

    // How many statements are kept.
    qsizetype size() const { return kept_.size(); }

private:
    QHash<QString, std::shared_ptr<QSqlQuery>> kept_;
};
