/*
 * Hands back a copy of the stored name whatever the address, unless the context dies first.
 */
#include "support/FixedResolver.h"

#include <QTimer>

void FixedResolver::lookup(const QHostAddress &, QObject *context, std::function<void(const QByteArray &)> done)
{
    QTimer::singleShot(0, context, [done, name = name_] { done(name); });
}
