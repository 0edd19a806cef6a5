/*
 * Turns account and card requests into database jobs and their results into reply frames. A
 * handler splits the payload on the room's thread and copies what it needs into a job, because the
 * frame and the sender may be gone when the job runs; the job touches only those copies and the
 * query. Its continuation, back on the room's thread, gets the sender or null and sends the reply.
 * The profile change and the card load go as held writes, whose jobs may run more than once.
 */
#include "room/AccountHandlers.h"

#include "common/Gbk.h"
#include "data/AccountStore.h"
#include "data/CardStore.h"
#include "data/DatabaseError.h"
#include "data/QueryObject.h"
#include "protocol/ClientContext.h"
#include "protocol/ClientLink.h"
#include "protocol/Dispatcher.h"
#include "protocol/PayloadFields.h"
#include "room/DatabaseRequests.h"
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
    // There is no length check here, so the caller's list must reach fields[first + 5]:
    // registration passes 2 and needs index 7, the profile change passes 3 and needs index 8.
    return {fields[first], fields[first + 1], fields[first + 2], fields[first + 3], fields[first + 4],
            fields[first + 5]};
}

// Every field ends with a semicolon, the last one included, so empty fields keep their place: sex
// 1 and age 20 with nothing else give "1;20;;;;;".
QByteArray joined(const Profile &profile)
{
    QByteArray text;
    for (const QByteArray *field :
         {&profile.Sex, &profile.Age, &profile.Email, &profile.Oicq, &profile.Tel, &profile.Handset})
        text += *field + ';';
    return text;
}

// The 88 reply's payload: "0" refused or taken meanwhile, "2" no account
// took the points, "1" and the points. Marking and crediting stand or fall
// together: a card is never used up without its points arriving, and of two
// rooms loading it at once only one goes on.
QByteArray redeem(CardStore &cards, const QByteArray &account, const QByteArray &cardId, const QByteArray &password)
{
    // load() takes the account last, while redeem() takes it first; all three are QByteArray, so
    // the compiler would not notice a swap.
    const CardStore::Load load = cards.load(cardId, password, account);
    switch (load.outcome) {
    case CardStore::Outcome::Credited:
        // The status digit stands directly before the number, with no separator: 500 goes out as
        // "1500".
        return '1' + load.number;
    case CardStore::Outcome::NoAccount:
        return "2";
    case CardStore::Outcome::OutOfRange:
        throw AccountStore::outsideRange();
    case CardStore::Outcome::NotAccepted:
    case CardStore::Outcome::TakenMeanwhile:
        break;
    }
    return "0";
}

} // namespace

AccountHandlers::AccountHandlers(Room &room, DatabaseRequests &requests, RoomObserver &observer)
    : room_(room), requests_(requests), observer_(observer)
{
}

void AccountHandlers::install(Dispatcher &dispatcher, Room &room, DatabaseRequests &requests, RoomObserver &observer)
{
    // The bound handlers share this one object, which lives as long as the dispatcher keeps them.
    // Continuations capture a bare this, so it must still exist when a waiting answer arrives.
    const auto handlers = std::make_shared<AccountHandlers>(room, requests, observer);
    dispatcher.add(Login, std::bind_front(&AccountHandlers::login, handlers));
    dispatcher.add(Registration, std::bind_front(&AccountHandlers::registration, handlers));
    dispatcher.add(ProfileUpdate, std::bind_front(&AccountHandlers::updateProfile, handlers));
    dispatcher.add(ProfileQuery, std::bind_front(&AccountHandlers::queryProfile, handlers));
    dispatcher.add(PrepaidCard, std::bind_front(&AccountHandlers::loadCard, handlers));
}

template <typename Job>
void AccountHandlers::replyFromDatabase(ClientContext &sender, int command, Job job)
{
    requests_.ask(sender, std::move(job), [this, command](ClientContext *asker, const Answer<QByteArray> &answer) {
        // Read before the null check: a failed job throws here, even if the client has gone, and
        // then neither the reply nor the mark follows.
        const QByteArray &payload = answer.value();
        if (asker)
            reply(*asker, Command(command), payload);
        markDatabaseStep();
    });
}

template <typename Job>
void AccountHandlers::replyHeld(ClientContext &sender, int command, const QString &what, Job job)
{
    requests_.hold(sender, what, std::move(job), [this, command, what](ClientContext *asker, const auto &answer) {
        // The outcome is the payload the job returned, or the one kept by an earlier run whose
        // commit stood, so a repeated write gives the client the same reply.
        const QByteArray &payload = DatabaseRequests::written(answer, what).outcome;
        if (asker)
            reply(*asker, Command(command), payload);
        markDatabaseStep();
    });
}

void AccountHandlers::login(ClientContext &sender, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(Login, frame.payload);
    const QByteArray name = fields[0];
    // Taken now because the continuation must still name the peer to the observer when the
    // connection has gone.
    const QByteArray peer = sender.link->peerAddress();
    // A name that sits at exactly one seat is already playing.
    if (seatsHeldUnderLogin(name) == 1) {
        reply(sender, Login, "2");
        observer_.loginAttempted(name, peer, LoginResult::AlreadySeated);
        return;
    }
    const auto check = [name, password = fields[1]](QueryObject &query) {
        AccountStore accounts(query);
        // exists() is asked only when there is no balance, to tell a wrong password from an
        // unknown name.
        const std::optional<QByteArray> balance = accounts.loginBalance(name, password);
        // The client learns only that the login failed; the operator why.
        const LoginResult result = balance                 ? LoginResult::Accepted
                                   : accounts.exists(name) ? LoginResult::WrongPassword
                                                           : LoginResult::UnknownName;
        // The result goes back with the balance because the observer is told on the room's thread,
        // not from the job.
        return std::pair(balance, result);
    };
    requests_.ask(sender, check, [this, name, peer](ClientContext *asker, const auto &answer) {
        const auto &[balance, result] = answer.value();
        if (asker) {
            // A failed login leaves LoginName as it was, so an earlier login on this connection
            // stays in force.
            if (balance)
                asker->LoginName = name;
            reply(*asker, Login, balance ? '1' + *balance : QByteArray("0"));
        }
        markDatabaseStep();
        observer_.loginAttempted(name, peer, result);
    });
}

void AccountHandlers::registration(ClientContext &sender, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(Registration, frame.payload);
    replyFromDatabase(sender, Registration, [fields](QueryObject &query) {
        AccountStore accounts(query);
        const QByteArray &name = fields[0];
        if (accounts.exists(name))
            return QByteArray("0");
        // The fields are name, password, then the six of the profile, hence 2. "0" means the name
        // is taken, "1" that create() returned exactly 1, "2" any other result.
        return QByteArray(accounts.create(name, fields[1], profileFrom(fields, 2)) == 1 ? "1" : "2");
    });
}

void AccountHandlers::updateProfile(ClientContext &sender, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(ProfileUpdate, frame.payload);
    const QString what = QStringLiteral("The profile change of account %1").arg(Gbk::toDisplay(fields[0]));
    replyHeld(sender, ProfileUpdate, what, [fields](QueryObject &query) {
        AccountStore accounts(query);
        const QByteArray &name = fields[0];
        const QByteArray &current = fields[1];
        if (!accounts.exists(name, current))
            return QByteArray("0");
        // An empty new password keeps the stored one.
        const QByteArray &password = fields[2].isEmpty() ? current : fields[2];
        return QByteArray(accounts.updateProfile(name, current, password, profileFrom(fields, 3)) == 1 ? "1" : "2");
    });
}

void AccountHandlers::queryProfile(ClientContext &sender, const ClientFrame &frame)
{
    const QByteArray name = PayloadFields::take(ProfileQuery, frame.payload)[0];
    // Asked as the connection stands now: a later login waits behind this.
    const QByteArray asker = sender.LoginName;
    const auto read = [name, asker](QueryObject &query) { return AccountStore(query).profile(name, asker); };
    requests_.ask(sender, read, [asker](ClientContext *context, const auto &answer) {
        const std::optional<AccountStore::ProfileRow> &row = answer.value();
        // Stays empty when the name has no row; the reply is then six semicolons, not an error.
        Profile shown;
        if (row) {
            shown = row->profile;
            // Contact numbers go only to the account's own connection;
            // anyone may see an opponent's sex and age.
            if (asker.isEmpty() || !row->askedByOwner)
                shown.Email = shown.Oicq = shown.Tel = shown.Handset = QByteArray();
        }
        if (context)
            reply(*context, ProfileQuery, joined(shown));
    });
}

void AccountHandlers::loadCard(ClientContext &sender, const ClientFrame &frame)
{
    const QList<QByteArray> fields = PayloadFields::take(PrepaidCard, frame.payload);
    // The payload names the account first, the sentence the card, hence the swapped indexes. Both
    // go into one arg() call, which replaces in a single pass, so a "%2" inside the card number
    // stays as typed.
    const QString what = QStringLiteral("The load of card %1 onto account %2")
                             .arg(Gbk::toDisplay(fields[1]), Gbk::toDisplay(fields[0]));
    replyHeld(sender, PrepaidCard, what, [fields](QueryObject &query) {
        CardStore cards(query);
        return redeem(cards, fields[0], fields[1], fields[2]);
    });
}

// A name held at two seats, one by its logged-in connection and one without that login, counts as
// 1.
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
