#include "room/DatabaseRequests.h"

DatabaseRequests::DatabaseRequests(DatabaseWorker &worker, ProtocolServer &server, Tell tell)
    : worker_(worker)
    , server_(server)
    , tell_(std::move(tell))
    , waited_([this](const QString &text, ErrorSource) { tell_(text); },
              QStringLiteral("%1 more writes waited the same way: %2"))
{
}

void DatabaseRequests::tellHeld(const QString &what, const HeldAnswer &held)
{
    if (held.outages() == 0 || !tell_)
        return;
    try {
        const WriteOnce::Written &written = held.value();
        if (written.earlier)
            tell_(QStringLiteral("%1 had been written before the connection was lost, though its commit was never"
                                 " answered: counted once, not written again")
                      .arg(what));
        else if (held.commitCutOff())
            tell_(QStringLiteral("%1 was written once after the connection was lost during its commit, which had"
                                 " not stood")
                      .arg(what));
        else
            waited_.report(QStringLiteral("A write met no writable database, waited and was written once one"
                                          " answered"),
                           ErrorSource::Database);
    } catch (const std::exception &) {
        // Its failure is the continuation's to report.
    }
}

const WriteOnce::Written &DatabaseRequests::written(const HeldAnswer &answer, const QString &what)
{
    try {
        return answer.value();
    } catch (const DatabaseError &error) {
        if (answer.commitCutOff())
            throw DatabaseError(QStringLiteral("%1 may or may not have been written: its commit was cut off and no"
                                               " writable database answered again in time: %2")
                                    .arg(what, error.text()));
        throw DatabaseError(QStringLiteral("%1 was not written: %2").arg(what, error.text()));
    }
}
