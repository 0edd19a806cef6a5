#pragma once
// APPEND, the prepaid point cards: read and marked used by the room, issued
// and counted by kpdb. Card numbers compare under the caseless rule of
// Schema; every value is bound.

#include "data/AccountStore.h"

#include <QByteArray>
#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QueryObject;

class CardStore
{
public:
    explicit CardStore(QueryObject &query);

    // PASSWD, NUMBER and MARKER as texts.
    struct Card
    {
        QByteArray password;
        QByteArray number;
        QByteArray marker;
    };
    std::optional<Card> find(const QVariant &cardId);

    // A card loaded onto an account: the card marked used (MARKER 1, TIMEIN
    // the database's local time) and its NUMBER added to the account's Counts
    // through the guarded update of AccountStore, both or neither. Only a
    // card that `accepted` passes is marked; `password` is the card password
    // the client gave, `accepted` may throw to stop the load before anything
    // is written.
    //
    // On PostgreSQL this is one statement (one exchange with the server,
    // data/sql/postgres/card-load.sql), which repeats the test of `accepted`
    // in SQL: the card unused, PASSWD equal to `password` byte for byte,
    // NUMBER above 0. Elsewhere it is the read and then a short transaction
    // of mark and credit.
    using Acceptance = std::function<bool(const Card &)>;
    enum class Outcome {
        NotMarked,  // refused, or taken meanwhile by another load
        Credited,   // marked, and the points taken by the account
        NoAccount,  // no account has the name; the card stays unused
        OutOfRange, // the account's Counts would leave 32 bits; the card stays unused
    };
    struct Load
    {
        std::optional<Card> card; // as the load read it
        Outcome outcome = Outcome::NotMarked;
    };
    Load load(const QByteArray &cardId, const QByteArray &password, const QByteArray &account,
              const Acceptance &accepted);

    // A new card, MARKER 0; the rows inserted.
    int add(const QVariant &cardId, const QVariant &password, qint64 points);

    // Cards that are still new marked used without crediting anyone, as
    // the room marks a loaded card (MARKER 1, TIMEIN now), so that they can
    // no longer be loaded. One card, and every new card; the rows changed.
    int voidUnused(const QVariant &cardId) { return markUsed(cardId); }
    int voidAllUnused();

    // CARDID, NUMBER, MARKER and TIMEIN of every card (only the new ones
    // when unusedOnly), by card number; never the passwords.
    QList<QSqlRecord> list(bool unusedOnly);
    // CARDID, MARKER and TIMEIN of the cards that carry a time of use but
    // are not marked used (MARKER other than 1): their points most likely
    // reached an account, yet the room would load them again. By CARDID.
    QList<QSqlRecord> usedButNotMarked();

    // All cards, and those still new, as texts.
    struct Totals
    {
        QString cards, unused;
    };
    Totals totals();

private:
    Load loadInOneStatement(const QByteArray &cardId, const QByteArray &password, const QByteArray &account);
    Load loadStepByStep(const QByteArray &cardId, const QByteArray &account, const Acceptance &accepted);
    // MARKER 1 and TIMEIN the database's local time, only while MARKER is
    // still 0; the rows changed (0 when the card was taken meanwhile).
    int markUsed(const QVariant &cardId);

    // The statement of data/sql/<backend>/<name>.sql.
    QString sql(const char *name);

    QueryObject &query_;
    AccountStore accounts_;
};
