#pragma once
// USERDATA, the player accounts: every statement the room, the console and
// kpdb run on it. A name or password is GBK bytes from the wire (QByteArray)
// or console text (QString), always a bound value, compared under the
// caseless rule of Schema. Each call is one cycle on the query object; the
// statements that differ per backend are data/sql/<backend>/account-*.sql.
//
// Counts and Bonus change through one guarded update only: the new values are
// computed by the database from the row it locks, and the row is written only
// where the stored Counts and both new values lie inside signed 32 bits (and,
// for a debit, Counts stays at 0 or above); otherwise nothing is written. A NULL Counts or Bonus (a
// converted file) counts as 0.
//
// Every lookup finds one row, and every write changes only the row its lookup
// finds: where a database not made by this system holds a name in several
// letter cases, the first of them (by rowid on SQLite, in byte order on
// PostgreSQL), never all of them.

#include <QByteArray>
#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <optional>

class DatabaseError;
class QueryObject;

struct Profile
{
    QByteArray Sex, Age, Email, Oicq, Tel, Handset;
};

class AccountStore
{
public:
    explicit AccountStore(QueryObject &query);

    // Lowest and highest balance that Counts may hold.
    static constexpr qint64 MinCounts = -2147483648LL;
    static constexpr qint64 MaxCounts = 2147483647LL;
    // The failure of a change that would take Counts or Bonus outside 32
    // bits, where it is one (a statement that writes nothing is not).
    static DatabaseError outsideRange();

    // --- reads
    // Counts as text of the account with this name and password.
    std::optional<QByteArray> loginBalance(const QVariant &name, const QVariant &password);
    bool exists(const QVariant &name);
    bool exists(const QVariant &name, const QVariant &password);
    struct ProfileRow
    {
        Profile profile;
        // The row's Name equals `asker` the way the database compares names.
        bool askedByOwner = false;
    };
    std::optional<ProfileRow> profile(const QVariant &name, const QVariant &asker);
    // Counts as text (GBK bytes for the wire); empty when there is no such
    // account.
    QByteArray balanceText(const QVariant &name);
    // Counts as text; nullopt when no row has the name.
    std::optional<QString> counts(const QVariant &name);
    // The number of accounts and the sums of Counts and Bonus, as texts; a
    // sum over no rows is empty text.
    struct Totals
    {
        QString accounts, counts, bonus;
    };
    Totals totals();
    // Every account with Name, Counts, Bonus and the six profile fields, in
    // the order the database gives them.
    QList<QSqlRecord> all();
    // Every account's Name, Counts and Bonus, by name.
    QList<QSqlRecord> balances();
    // Name, Counts and Bonus of the accounts whose Counts or Bonus lies
    // outside 32 bits (a converted SQLite file may hold such), by name.
    QList<QSqlRecord> balancesOutside32Bits();

    // --- writes; the rows inserted or changed
    int create(const QVariant &name, const QVariant &password, const Profile &profile, qint64 counts = 0);
    // The account with this name and current password.
    int updateProfile(const QVariant &name, const QVariant &current, const QVariant &password, const Profile &profile);
    // The operator's changes: a new password, the account removed.
    int setPassword(const QVariant &name, const QVariant &password);
    int remove(const QVariant &name);

    enum class Change {
        Done,       // the row changed
        Short,      // a debit: the stored balance is below the amount
        OutOfRange, // Counts or Bonus would leave 32 bits
        NoAccount,  // no row has the name
    };
    // Counts set to the balance a client reported (leaving during a hand).
    Change setCounts(const QVariant &name, qint32 counts);
    // The settlement of a hand in one statement: with gain = reported - the
    // stored Counts, a gain above 0 gives a fee of percent x gain / 100
    // rounded half to even, Counts becomes reported - fee and Bonus grows by
    // the fee; otherwise Counts becomes reported.
    Change settle(const QVariant &name, qint32 reported, qint32 percent);
    Change credit(const QVariant &name, qint64 amount);
    // Never takes more than the row holds at that moment.
    Change debit(const QVariant &name, qint64 amount);

    enum class Transfer {
        Done,
        SourceShort,      // the source's stored balance is below the amount
        TargetOutOfRange, // the target's new balance would not fit Counts
        NotChanged,       // a statement did not change exactly one row
    };
    // Debit of the source and credit of the target in one transaction:
    // unless each changes exactly one row, neither stays.
    Transfer transfer(const QVariant &source, const QVariant &target, qint64 amount);

private:
    // The guarded update: Counts' = keep x Counts + amount - fee, where the
    // fee is percent of the gain Counts' - Counts when that is above 0.
    struct Move
    {
        qint64 keep = 1;
        qint64 amount = 0;
        qint64 percent = 0;
        qint64 floor = MinCounts;
    };
    int move(const QVariant &name, const Move &move);
    Change change(const QVariant &name, const Move &how);
    // Why a guarded update changed no row, read after the fact.
    Change refusal(const QVariant &name, const Move &how);

    // The statement of data/sql/<backend>/<name>.sql.
    QString sql(const char *name);

    QueryObject &query_;
};
