#include "data/CardStore.h"

#include "common/DecimalInteger.h"
#include "common/Gbk.h"
#include "data/DatabaseError.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/Statements.h"
#include "data/TransactionGuard.h"

#include <QScopeGuard>

CardStore::CardStore(QueryObject &query)
    : query_(query)
    , accounts_(query)
{
}

QString CardStore::sql(const char *name)
{
    return Statements::one(query_.database().dialect(), QLatin1String(name));
}

namespace {
// A password that is not GBK text is no card's PASSWD: it goes as NULL,
// which opens nothing.
QVariant givenPassword(const QByteArray &password)
{
    return Gbk::decode(password) ? QVariant(password) : QVariant();
}
} // namespace

CardStore::Load CardStore::load(const QByteArray &cardId, const QByteArray &password, const QByteArray &account)
{
    if (Statements::has(query_.database().dialect(), QStringLiteral("card-load")))
        return loadInOneStatement(cardId, password, account);
    return loadStepByStep(cardId, password, account);
}

bool CardStore::judged(Load &load)
{
    load.found = true;
    load.number = query_.gbk(QStringLiteral("NUMBER"));
    if (query_.integer(QStringLiteral("opened")) == 1)
        DecimalInteger::require(load.number, QStringLiteral("APPEND: the card's NUMBER"));
    return query_.integer(QStringLiteral("accepted")) == 1;
}

CardStore::Load CardStore::loadInOneStatement(const QByteArray &cardId, const QByteArray &password,
                                              const QByteArray &account)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    // A name that is not GBK text goes as NULL, which finds no account, so
    // nothing is written; the load of an accepted card then fails as the
    // credit would.
    const bool nameIsText = Gbk::decode(account).has_value();
    const QVariant name = nameIsText ? QVariant(account) : QVariant();
    query_.run(sql("card-load"), {givenPassword(password), cardId, name, cardId, name});
    Load load;
    if (query_.integer(QStringLiteral("cards")) == 0 || !judged(load))
        return load;
    if (query_.integer(QStringLiteral("credited")) > 0)
        load.outcome = Outcome::Credited;
    else if (!nameIsText)
        throw DatabaseError(QStringLiteral("The account name of the card's load is not valid GBK text"));
    else if (query_.text(QStringLiteral("old")).isEmpty())
        load.outcome = Outcome::NoAccount;
    else if (query_.integer(QStringLiteral("old")) + load.number.toLongLong() > AccountStore::MaxCounts)
        load.outcome = Outcome::OutOfRange;
    else
        load.outcome = Outcome::TakenMeanwhile;
    return load;
}

CardStore::Load CardStore::loadStepByStep(const QByteArray &cardId, const QByteArray &password,
                                          const QByteArray &account)
{
    Load load;
    {
        const auto closer = qScopeGuard([this] { query_.close(); });
        if (!query_.run(sql("card-read"), {givenPassword(password), cardId}) || !judged(load))
            return load;
    }
    const qint64 points = load.number.toLongLong();
    load.outcome = inTransaction(query_.database(), [&](TransactionGuard &transaction) {
        if (markUsed(cardId) == 0) {
            transaction.rollback();
            return Outcome::TakenMeanwhile;
        }
        const AccountStore::Change credited = accounts_.credit(account, points);
        if (credited == AccountStore::Change::Done)
            return Outcome::Credited;
        transaction.rollback();
        return credited == AccountStore::Change::OutOfRange ? Outcome::OutOfRange : Outcome::NoAccount;
    });
    return load;
}

std::optional<CardStore::Card> CardStore::find(const QVariant &cardId)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    if (!query_.run(sql("card-find"), {cardId}))
        return std::nullopt;
    return Card{query_.gbk(QStringLiteral("PASSWD")), query_.gbk(QStringLiteral("NUMBER")),
                query_.gbk(QStringLiteral("MARKER"))};
}

int CardStore::markUsed(const QVariant &cardId)
{
    return query_.execute(sql("card-mark-used"), {cardId});
}

int CardStore::voidAllUnused()
{
    return query_.execute(sql("card-void-all"));
}

int CardStore::add(const QVariant &cardId, const QVariant &password, qint64 points)
{
    return query_.execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES (?, ?, ?, 0)"),
                          {cardId, password, points});
}

QList<QSqlRecord> CardStore::list(bool unusedOnly)
{
    return query_.snapshot(QStringLiteral("SELECT CARDID, NUMBER, MARKER, TIMEIN FROM APPEND%1 ORDER BY CARDID")
                               .arg(unusedOnly ? QStringLiteral(" WHERE MARKER = 0") : QString()));
}

QList<QSqlRecord> CardStore::usedButNotMarked()
{
    return query_.snapshot(QStringLiteral("SELECT CARDID, MARKER, TIMEIN FROM APPEND"
                                          " WHERE COALESCE(MARKER, 0) <> 1 AND TIMEIN IS NOT NULL AND TIMEIN <> ''"
                                          " ORDER BY CARDID"));
}

CardStore::Totals CardStore::totals()
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    // SUM over an empty table is NULL, so COALESCE makes the unused count 0, as COUNT already is.
    query_.run(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN MARKER = 0 THEN 1 ELSE 0 END), 0) FROM APPEND"));
    return {query_.text(0), query_.text(1)};
}
