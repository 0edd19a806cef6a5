#pragma once
// USERREG, the administrators' passwords. The five administrator numbers
// "001" to "005" name the rows 1000 to 5000. Passwords are plain text and
// compared exactly by the caller; nothing here writes one anywhere else.

#include <QString>
#include <QStringList>

class QueryObject;

class AdminStore
{
public:
    explicit AdminStore(QueryObject &query) : query_(query) {}

    // "001" to "005", in order.
    static QStringList numbers();
    // The USERREG ID of an administrator number: "001" gives 1000.
    static int idOf(const QString &number);

    // The administrator numbers whose row holds a password that is not
    // empty, in order; never the passwords.
    QStringList withPassword();

    // CD of the administrator's row; empty text when there is no row.
    QString password(const QString &number);

    // The one rule for setting a password, the console's and kpdb's: CD of
    // the administrator's row, the row made when it is missing. The rows
    // written.
    int setPassword(const QString &number, const QString &password);

private:
    QueryObject &query_;
};
