#pragma once
// A held write's answer (DatabaseWorker::submitHeld): the outcome of its
// last run, and what the runs before it met. Shared by the handlers' writes
// (room/DatabaseRequests) and the operator's changes (operations/OperatorDesk).

#include "common/Answer.h"
#include "data/DatabaseError.h"
#include "data/DatabaseWorker.h"
#include "data/WriteOnce.h"

#include <QString>
#include <exception>

// The failure of a held write whose commit was cut off and that found no
// writable database again in time: it may stand.
inline QString mayStand(const QString &what, const QString &failure)
{
    return QStringLiteral("%1 may or may not have been written: its commit was cut off and no writable database"
                          " answered again in time: %2")
        .arg(what, failure);
}

template <typename Result>
class HeldAnswerOf : public Answer<Result>
{
public:
    // Runs the job once more; whether it met an outage and must wait.
    template <typename Job, typename... Args>
    DatabaseWorker::Run run(Job &job, Args &...args)
    {
        this->take(job, args...);
        if (!this->failure())
            return DatabaseWorker::Run::Finished;
        try {
            std::rethrow_exception(this->failure());
        } catch (const std::exception &error) {
            if (!isOutage(error))
                return DatabaseWorker::Run::Finished;
            ++outages_;
            commitCutOff_ = commitCutOff_ || dynamic_cast<const CommitUnknown *>(&error) != nullptr;
            return DatabaseWorker::Run::MetOutage;
        } catch (...) {
            return DatabaseWorker::Run::Finished;
        }
    }

    // Runs that met an outage before the last one.
    int outages() const { return outages_; }
    // Whether an outage cut off a commit: the write's identity is asked for
    // first on the next run, and a failure does not say "not written".
    bool commitCutOff() const { return commitCutOff_; }

    // What the log says of a write that ran after a cut-off commit and
    // ended (`earlier`: its identity was found); empty when no commit was
    // cut off, where a write that waited is told as one of a burst.
    QString cutOffStory(const QString &what, bool earlier) const
    {
        if (earlier)
            return QStringLiteral("%1 had been written before the connection was lost, though its commit was never"
                                  " answered: counted once, not written again")
                .arg(what);
        if (commitCutOff_)
            return QStringLiteral("%1 was written once after the connection was lost during its commit, which had"
                                  " not stood")
                .arg(what);
        return {};
    }
private:
    int outages_ = 0;
    bool commitCutOff_ = false;
};

// A handler's held write: its outcome is the reply it leads to.
using HeldAnswer = HeldAnswerOf<WriteOnce::Written>;
