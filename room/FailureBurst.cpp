/*
 * A hash keyed by text drives the burst: report() fills it and restarts the quiet timer, whose
 * timeout runs close() to tell the counts and empty it.
 */
#include "room/FailureBurst.h"

FailureBurst::FailureBurst(Tell tell, QString repeatsLine, QObject *parent)
    : QObject(parent)
    , tell_(std::move(tell))
    , repeatsLine_(std::move(repeatsLine))
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(QuietMs);
    connect(&quiet_, &QTimer::timeout, this, &FailureBurst::close);
}

void FailureBurst::report(const QString &text, ErrorSource source)
{
    quiet_.start();
    const auto known = repeats_.find(text);
    if (known != repeats_.end()) {
        ++known->count;
        return;
    }
    // The count leaves out this first report: three equal reports give one line now and a count of
    // 2 later.
    repeats_.insert(text, {source, 0});
    tell_(text, source);
}

void FailureBurst::close()
{
    for (auto it = repeats_.cbegin(); it != repeats_.cend(); ++it) {
        if (it->count > 0)
            tell_(repeatsLine_.arg(it->count).arg(it.key()), it->source);
    }
    repeats_.clear();
}
