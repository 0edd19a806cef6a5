#include "data/CardStore.h"

#include "common/Gbk.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "data/TransactionGuard.h"

#include <QScopeGuard>

namespace {

// The load on PostgreSQL, as one statement. The account's row is locked
// first (FOR UPDATE returns its newest version), so the 32-bit test of the
// mark and the guard of the credit see the same Counts and agree: the card
// is marked exactly when the credit is written. Of two loads of one card,
// the second waits for the first's mark and then finds MARKER 1. The final
// row tells the caller what the statement saw. Values: card, account, card,
// card password, account.
QString loadStatement(const Database &database, const QString &byCard, const AccountStore &accounts)
{
    const QString byName = Schema::caselessEquals(database, "Name");
    return QStringLiteral(
               "WITH card AS (SELECT PASSWD, NUMBER, MARKER FROM APPEND WHERE %1),"
               " account AS (SELECT COALESCE(Counts, 0) AS old FROM USERDATA WHERE %2 FOR UPDATE),"
               " marked AS (UPDATE APPEND SET MARKER = 1, TIMEIN = %3 WHERE %1 AND MARKER = 0"
               " AND COALESCE(PASSWD, '') = ? COLLATE \"C\" AND NUMBER > 0"
               " AND EXISTS (SELECT 1 FROM account WHERE CAST(old AS BIGINT) + NUMBER <= %4)"
               " RETURNING NUMBER AS amount),"
               " credited AS (%5 RETURNING 1)"
               " SELECT (SELECT COUNT(*) FROM card) AS cards, (SELECT PASSWD FROM card) AS PASSWD,"
               " (SELECT NUMBER FROM card) AS NUMBER, (SELECT MARKER FROM card) AS MARKER,"
               " (SELECT old FROM account) AS old, (SELECT COUNT(*) FROM credited) AS credited")
        .arg(byCard, byName, Schema::localTime(database))
        .arg(AccountStore::MaxCounts)
        .arg(accounts.creditStatement(QStringLiteral("SELECT amount FROM marked")));
}

} // namespace

CardStore::CardStore(QueryObject &query)
    : query_(query)
    , accounts_(query)
    , byCard_(Schema::caselessEquals(query.database(), "CARDID"))
    , loadSql_(query.database().dialect() == Database::Dialect::Postgres
                   ? loadStatement(query.database(), byCard_, accounts_)
                   : QString())
{
}

CardStore::Load CardStore::load(const QByteArray &cardId, const QByteArray &password, const QByteArray &account,
                                const Acceptance &accepted)
{
    // Text that is not GBK cannot be bound; the steps meet it where they
    // always did (a password that cannot match, a name at the credit).
    if (!loadSql_.isEmpty() && Gbk::decode(password) && Gbk::decode(account))
        return loadInOneStatement(cardId, password, account);
    return loadStepByStep(cardId, account, accepted);
}

CardStore::Load CardStore::loadInOneStatement(const QByteArray &cardId, const QByteArray &password,
                                              const QByteArray &account)
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    query_.run(loadSql_, {cardId, account, cardId, password, account});
    Load load;
    if (query_.integer(QStringLiteral("cards")) == 0)
        return load;
    load.card = Card{query_.gbk(QStringLiteral("PASSWD")), query_.gbk(QStringLiteral("NUMBER")),
                     query_.gbk(QStringLiteral("MARKER"))};
    if (query_.integer(QStringLiteral("credited")) > 0)
        load.outcome = Outcome::Credited;
    else if (query_.text(QStringLiteral("old")).isEmpty())
        load.outcome = Outcome::NoAccount;
    else if (query_.integer(QStringLiteral("old")) + load.card->number.toLongLong() > AccountStore::MaxCounts)
        load.outcome = Outcome::OutOfRange;
    return load;
}

CardStore::Load CardStore::loadStepByStep(const QByteArray &cardId, const QByteArray &account,
                                          const Acceptance &accepted)
{
    Load load{find(cardId)};
    if (!load.card || !accepted(*load.card))
        return load;
    const qint64 points = load.card->number.toLongLong();
    load.outcome = inTransaction(query_.database(), [&](TransactionGuard &transaction) {
        if (markUsed(cardId) == 0) {
            transaction.rollback();
            return Outcome::NotMarked;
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
    if (!query_.run(QStringLiteral("SELECT PASSWD, NUMBER, MARKER FROM APPEND WHERE ") + byCard_, {cardId}))
        return std::nullopt;
    return Card{query_.gbk(QStringLiteral("PASSWD")), query_.gbk(QStringLiteral("NUMBER")),
                query_.gbk(QStringLiteral("MARKER"))};
}

int CardStore::markUsed(const QVariant &cardId)
{
    const QString sql = QStringLiteral("UPDATE APPEND SET MARKER = 1, TIMEIN = %1 WHERE %2 AND MARKER = 0")
                            .arg(Schema::localTime(query_.database()), byCard_);
    return query_.execute(sql, {cardId});
}

int CardStore::voidAllUnused()
{
    return query_.execute(QStringLiteral("UPDATE APPEND SET MARKER = 1, TIMEIN = %1 WHERE MARKER = 0")
                              .arg(Schema::localTime(query_.database())));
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

CardStore::Totals CardStore::totals()
{
    const auto closer = qScopeGuard([this] { query_.close(); });
    query_.run(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(CASE WHEN MARKER = 0 THEN 1 ELSE 0 END), 0) FROM APPEND"));
    return {query_.text(0), query_.text(1)};
}
