#pragma once
// APPEND, the prepaid point cards: read and marked used by the room, issued
// and counted by kpdb. Card numbers compare under the caseless rule of
// Schema; every value is bound.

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

    // MARKER 1 and TIMEIN the database's local time, only while MARKER is
    // still 0; the rows changed (0 when the card was taken meanwhile).
    int markUsed(const QVariant &cardId);

    // A new card, MARKER 0; the rows inserted.
    int add(const QVariant &cardId, const QVariant &password, qint64 points);

    // CARDID, NUMBER, MARKER and TIMEIN of every card (only the new ones
    // when unusedOnly), by card number; never the passwords.
    QList<QSqlRecord> list(bool unusedOnly);

    // All cards, and those still new, as texts.
    struct Totals
    {
        QString cards, unused;
    };
    Totals totals();

private:
    QueryObject &query_;
    const QString byCard_;
};
