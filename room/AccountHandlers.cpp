#include "room/AccountHandlers.h"

#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/PayloadFields.h"
#include "room/Room.h"
#include "room/RoomObserver.h"

#include <functional>
#include <memory>

namespace {
enum Command { Login = 16, Registration = 17, ProfileUpdate = 18, ProfileQuery = 19, PrepaidCard = 88 };

void reply(ClientContext &sender, Command command, const QByteArray &payload)
{
    sender.link->send(ServerFrame::build(command, payload));
}

// The six profile fields of a request, starting at field `first`.
Profile profileFrom(const QList<QByteArray> &fields, int first)
{
    return {fields[first], fields[first + 1], fields[first + 2], fields[first + 3], fields[first + 4],
            fields[first + 5]};
}

QByteArray joined(const Profile &profile)
{
    QByteArray text;
    for (const QByteArray *field :
         {&profile.Sex, &profile.Age, &profile.Email, &profile.Oicq, &profile.Tel, &profile.Handset})
        text += *field + ';';
    return text;
}
} // namespace

AccountHandlers::AccountHandlers(Room &room, QueryObject &query, RoomObserver &observer)
    : room_(room), observer_(observer), accounts_(query), cards_(query)
{
}

void AccountHandlers::install(Dispatcher &dispatcher, Room &room, QueryObject &query, RoomObserver &observer)
{
    const auto handlers = std::make_shared<AccountHandlers>(room, query, observer);
    dispatcher.add(Login, std::bind_front(&AccountHandlers::login, handlers));
    dispatcher.add(Registration, std::bind_front(&AccountHandlers::registration, handlers));
    dispatcher.add(ProfileUpdate, std::bind_front(&AccountHandlers::updateProfile, handlers));
    dispatcher.add(ProfileQuery, std::bind_front(&AccountHandlers::queryProfile, handlers));
    dispatcher.add(PrepaidCard, std::bind_front(&AccountHandlers::loadCard, handlers));
}

void AccountHandlers::login(ClientContext &sender, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(Login, frame.payload);
    const QByteArray &name = fields[0];
    // A name that sits at exactly one seat is already playing.
    if (seatsHeldUnderLogin(name) == 1) {
        reply(sender, Login, "2");
        observer_.loginAttempted(name, sender.link->peerAddress(), LoginResult::AlreadySeated);
        return;
    }
    const std::optional<QByteArray> balance = accounts_.loginBalance(name, fields[1]);
    if (balance) {
        sender.LoginName = name;
        reply(sender, Login, '1' + *balance);
    } else {
        reply(sender, Login, "0");
    }
    markDatabaseStep();
    // The client learns only that the login failed; the operator why.
    const LoginResult result = balance                  ? LoginResult::Accepted
                               : accounts_.exists(name) ? LoginResult::WrongPassword
                                                        : LoginResult::UnknownName;
    observer_.loginAttempted(name, sender.link->peerAddress(), result);
}

void AccountHandlers::registration(ClientContext &sender, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(Registration, frame.payload);
    const QByteArray &name = fields[0];
    if (accounts_.exists(name))
        reply(sender, Registration, "0");
    else
        reply(sender, Registration, accounts_.create(name, fields[1], profileFrom(fields, 2)) == 1 ? "1" : "2");
    markDatabaseStep();
}

void AccountHandlers::updateProfile(ClientContext &sender, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(ProfileUpdate, frame.payload);
    const QByteArray &name = fields[0];
    const QByteArray &current = fields[1];
    if (!accounts_.exists(name, current)) {
        reply(sender, ProfileUpdate, "0");
    } else {
        // An empty new password keeps the stored one.
        const QByteArray &password = fields[2].isEmpty() ? current : fields[2];
        const int changed = accounts_.updateProfile(name, current, password, profileFrom(fields, 3));
        reply(sender, ProfileUpdate, changed == 1 ? "1" : "2");
    }
    markDatabaseStep();
}

void AccountHandlers::queryProfile(ClientContext &sender, const ClientFrame &frame)
{
    const QByteArray name = PayloadFields::take(ProfileQuery, frame.payload)[0];
    const std::optional<AccountStore::ProfileRow> row = accounts_.profile(name, sender.LoginName);
    Profile shown;
    if (row) {
        shown = row->profile;
        // Contact numbers go only to the account's own connection; anyone
        // may see an opponent's sex and age.
        if (sender.LoginName.isEmpty() || !row->askedByOwner)
            shown.Email = shown.Oicq = shown.Tel = shown.Handset = QByteArray();
    }
    reply(sender, ProfileQuery, joined(shown));
}

void AccountHandlers::loadCard(ClientContext &sender, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(PrepaidCard, frame.payload);
    reply(sender, PrepaidCard, redeem(fields[0], fields[1], fields[2]));
    markDatabaseStep();
}

QByteArray AccountHandlers::redeem(const QByteArray &account, const QByteArray &cardId, const QByteArray &password)
{
    // The card password is compared exactly, letter case included; a NUMBER
    // that is not a number stops the load.
    const auto accepted = [&password](const CardStore::Card &card) {
        return card.password == password
               && PayloadFields::requireDecimalInteger(card.number, QStringLiteral("APPEND: the card's NUMBER")) > 0
               && card.marker == "0";
    };
    // Marking and crediting stand or fall together: a card is never used up
    // without its points arriving, and of two rooms loading it at once only
    // one goes on.
    const CardStore::Load load = cards_.load(cardId, password, account, accepted);
    if (load.outcome == CardStore::Outcome::Credited)
        return '1' + load.card->number;
    if (!load.card || !accepted(*load.card))
        return "0";
    switch (load.outcome) {
    case CardStore::Outcome::NoAccount:
        return "2";
    case CardStore::Outcome::OutOfRange:
        throw AccountStore::outsideRange();
    case CardStore::Outcome::NotMarked:
    case CardStore::Outcome::Credited:
        break;
    }
    // Taken by another load meanwhile.
    return "0";
}

int AccountHandlers::seatsHeldUnderLogin(const QByteArray &name) const
{
    int count = 0;
    for (int t = 1; t <= room_.tableCount(); ++t)
        for (int s = 1; s <= Room::SeatsPerTable; ++s)
            count += room_.seat(t, s).PlayerName == name && room_.isHeldUnderItsLogin(t, s) ? 1 : 0;
    return count;
}

void AccountHandlers::markDatabaseStep()
{
    observer_.trafficLine("0");
}
