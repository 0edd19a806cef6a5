#pragma once
// The statements of APPEND, the prepaid point cards. Card numbers are
// compared without regard to the case of Latin letters; every value is bound.

#include <QByteArray>
#include <optional>

class QueryObject;

class CardStore
{
public:
    explicit CardStore(QueryObject &query) : query_(query) {}

    // PASSWD, NUMBER and MARKER as texts.
    struct Card
    {
        QByteArray password;
        QByteArray number;
        QByteArray marker;
    };
    std::optional<Card> find(const QByteArray &cardId);

    // MARKER 1 and TIMEIN the database's local time, only while MARKER is
    // still 0; the rows changed (0 when the card was taken meanwhile).
    int markUsed(const QByteArray &cardId);

    // A new card (MARKER 0); the rows inserted.
    int add(const QByteArray &cardId, const QByteArray &password, qint64 number);

private:
    QueryObject &query_;
};
