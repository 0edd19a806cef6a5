/*
 * Handlers sit in a hash keyed by command number; a second add for one command replaces the first.
 */
#include "protocol/Dispatcher.h"

void Dispatcher::add(int command, Handler handler)
{
    handlers_.insert(command, std::move(handler));
}

void Dispatcher::dispatch(ClientContext &sender, const ClientFrame &frame) const
{
    const auto handler = handlers_.constFind(frame.command);
    if (handler != handlers_.constEnd())
        (*handler)(sender, frame);
}
