#include "data/DriverWarnings.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <mutex>

namespace DriverWarnings {

namespace {
thread_local int quietScopes = 0;
QtMessageHandler previous = nullptr;

void filter(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (quietScopes > 0 && text.startsWith(QLatin1String("Unable to free statement")))
        return;
    if (previous)
        previous(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void installFilter()
{
    static std::once_flag installed;
    std::call_once(installed, [] { previous = qInstallMessageHandler(&filter); });
}
} // namespace

QuietStatementRelease::QuietStatementRelease()
{
    installFilter();
    ++quietScopes;
}

QuietStatementRelease::~QuietStatementRelease()
{
    --quietScopes;
}

} // namespace DriverWarnings
