/*
 * Texts in the hash belong to the current burst: a new one is told at once, a known one only
 * counted. Every report restarts the one timer, so the burst ends for all texts together.
 */
#include "protocol/FailureBurst.h"

FailureBurst::FailureBurst(std::function<void(const QString &)> tell, QObject *parent)
    : QObject(parent)
    , tell_(std::move(tell))
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(QuietMs);
    connect(&quiet_, &QTimer::timeout, this, &FailureBurst::close);
}

void FailureBurst::report(const QString &text)
{
    quiet_.start();
    const auto known = repeats_.find(text);
    if (known != repeats_.end()) {
        ++*known;
        return;
    }
    // Starts at zero because this first failure is told right here; three reports leave 2 to tell.
    repeats_.insert(text, 0);
    tell_(text);
}

void FailureBurst::close()
{
    for (auto it = repeats_.cbegin(); it != repeats_.cend(); ++it) {
        if (it.value() > 0)
            tell_(QStringLiteral("The same failure happened %1 more times: %2").arg(it.value()).arg(it.key()));
    }
    repeats_.clear();
}
