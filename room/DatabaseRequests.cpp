/*
 * Words how held writes ended: tellHeld() runs before the handler's continuation and tells of
 * outages, while written() runs inside it and turns a failure into an error naming the write.
 */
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
    // value() throws when the write failed; catching that here lets hold() go on to the handler's
    // continuation, which meets the same failure through written().
    try {
        const QString story = held.cutOffStory(what, held.value().earlier);
        if (!story.isEmpty())
            tell_(story);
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
        // Only a DatabaseError is reworded; any other exception passes through unchanged.
        return answer.value();
    } catch (const DatabaseError &error) {
        if (answer.commitCutOff())
            throw DatabaseError(mayStand(what, error.text()));
        throw DatabaseError(QStringLiteral("%1 was not written: %2").arg(what, error.text()));
    }
}
