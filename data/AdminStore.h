#pragma once
// The administrators' passwords in USERREG. The five administrator numbers
// "001" to "005" name the rows 1000 to 5000. Passwords are plain text and
// compared exactly by the caller; nothing here writes one anywhere else.

#include <QString>
#include <QStringList>

class QueryObject;

namespace AdminStore {

// "001" to "005", in order.
QStringList numbers();

// The USERREG ID of an administrator number: "001" gives 1000.
int idOf(const QString &number);

// CD of the administrator's row; empty text when there is no row.
QString password(QueryObject &query, const QString &number);

void setPassword(QueryObject &query, const QString &number, const QString &password);

// The same, making the administrator's row when there is none yet (a new
// database has none).
void definePassword(QueryObject &query, const QString &number, const QString &password);

} // namespace AdminStore
