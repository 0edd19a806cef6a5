#pragma once
// The statements of USERDATA that the room's clients cause. Names and
// passwords are GBK bytes from the wire; every one is a bound value and is
// compared without regard to the case of Latin letters. Each call is one
// cycle on the query object: run, read the first row, close.
//
// Counts is a signed 32-bit balance: a write that would take Counts (or the
// Bonus it feeds) outside 32 bits is refused with a DatabaseError, like a
// value the database rejects, and changes nothing. A NULL Counts or Bonus (a
// converted file) counts as 0.

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <optional>

class QueryObject;

struct Profile
{
    QByteArray Sex, Age, Email, Oicq, Tel, Handset;
};

class AccountStore
{
public:
    explicit AccountStore(QueryObject &query) : query_(query) {}

    // Counts as text of the account with this name and password.
    std::optional<QByteArray> loginBalance(const QByteArray &name, const QByteArray &password);
    bool exists(const QByteArray &name);
    bool exists(const QByteArray &name, const QByteArray &password);

    // A new account with Counts 0; the rows inserted.
    int create(const QByteArray &name, const QByteArray &password, const Profile &profile);
    // Password and the six profile fields; the rows changed.
    int updateProfile(const QByteArray &name, const QByteArray &password, const Profile &profile);

    struct ProfileRow
    {
        Profile profile;
        // The row's Name equals `asker` the way the database compares names.
        bool askedByOwner = false;
    };
    std::optional<ProfileRow> profile(const QByteArray &name, const QByteArray &asker);

    // Counts as text; empty when there is no such account.
    QByteArray balanceText(const QByteArray &name);
    // Counts as an integer, 0 when there is no such account; a stored value
    // outside 32 bits is refused. Inside a transaction the row is held
    // against other writers until it ends.
    qint32 balanceForUpdate(const QByteArray &name);

    // The rows changed.
    int setCounts(const QByteArray &name, qint64 counts);
    // Counts set and fee added to Bonus in one statement; the rows changed.
    int settle(const QByteArray &name, qint64 counts, qint64 fee);
    // Counts raised (or lowered) by amount; the rows changed.
    int raiseCounts(const QByteArray &name, qint64 amount);

    // The operator's changes: a new password, the account removed; the rows
    // changed.
    int setPassword(const QByteArray &name, const QByteArray &password);
    int remove(const QByteArray &name);

private:
    int executeGuarded(const QString &sql, const QVariantList &values, const QByteArray &name, const char *column);
    QString byName() const;

    QueryObject &query_;
};
