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
    // through the guarded update of AccountStore, both or neither.
    //
    // Whether the card is accepted is the statement's to say: the given
    // password opens it (PASSWD equal byte for byte), it is unused (MARKER
    // 0) and its NUMBER is above 0. On PostgreSQL the load is one statement
    // (one exchange with the server, data/sql/postgres/card-load.sql);
    // elsewhere card-read.sql reads the card and its acceptance, and a short
    // transaction marks and credits. The NUMBER of a card that the password
    // opens is read as a decimal integer; one that is not stops the load
    // (std::invalid_argument) before anything is written. The account's name
    // is needed only for the credit: text that is not GBK fails there.
    enum class Outcome {
        NotAccepted,    // no such card, or the statement refused it
        TakenMeanwhile, // accepted, but another load marked it first
        Credited,       // marked, and the points taken by the account
        NoAccount,      // no account has the name; the card stays unused
        OutOfRange,     // the account's Counts would leave 32 bits; the card stays unused
    };
    struct Load
    {
        Outcome outcome = Outcome::NotAccepted;
        bool found = false;
        QByteArray number; // the card's NUMBER as stored, when found
    };
    Load load(const QByteArray &cardId, const QByteArray &password, const QByteArray &account);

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
    Load loadStepByStep(const QByteArray &cardId, const QByteArray &password, const QByteArray &account);
    // The card of the statement's row, found; whether the statement accepted it.
    bool judged(Load &load);
    // MARKER 1 and TIMEIN the database's local time, only while MARKER is
    // still 0; the rows changed (0 when the card was taken meanwhile).
    int markUsed(const QVariant &cardId);

    // The statement of data/sql/<backend>/<name>.sql.
    QString sql(const char *name);

    QueryObject &query_;
    AccountStore accounts_;
};
