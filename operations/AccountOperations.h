#pragma once
// kpdb's changes of accounts and cards that the console has no tab for: a
// new account with its starting points, a player's new password, an account
// removed, new prepaid cards. Each is audited as the actor's
// (OperatorAudit). A name or password is what the store binds: GBK bytes or
// text.

#include "operations/OperatorAudit.h"

#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QStringList>
#include <functional>

class OperatorDesk;

namespace AccountOperations {

using Actor = OperatorAudit::Actor;

// An account has the name, compared as the room compares names.
bool exists(OperatorDesk &desk, const QVariant &name);

// The rows inserted or changed.
int add(OperatorDesk &desk, const Actor &actor, const QVariant &name, const QVariant &password, qint64 counts);
int setPassword(OperatorDesk &desk, const Actor &actor, const QVariant &name, const QVariant &password);
// The entry names the balance the account held when it was removed.
int remove(OperatorDesk &desk, const Actor &actor, const QVariant &name);

// COUNT new cards of POINTS each, in one transaction; newCard() gives each
// card's number and password. The cards made.
struct NewCard
{
    QByteArray cardId;
    QByteArray password;
};
QList<NewCard> issueCards(OperatorDesk &desk, const Actor &actor, qint64 count, qint64 points,
                          const std::function<NewCard()> &newCard);

// The named new cards marked used without crediting anyone, in one
// transaction. A card that is not there or no longer new refuses them all:
// nothing changes and the outcome names it.
struct VoidedCards
{
    int count = 0;
    QString refused;
};
VoidedCards voidCards(OperatorDesk &desk, const Actor &actor, const QStringList &cards);
// Every new card marked used; how many.
int voidAllCards(OperatorDesk &desk, const Actor &actor);

} // namespace AccountOperations
