#pragma once
// The table of commands: the handler units register their commands here; a
// command without a handler is consumed and ignored.

#include "protocol/Frame.h"

#include <QHash>
#include <functional>

struct ClientContext;

class Dispatcher
{
public:
    using Handler = std::function<void(ClientContext &, const ClientFrame &)>;

    void add(int command, Handler handler);
    // Runs the command's handler; exceptions travel on to the caller.
    void dispatch(ClientContext &sender, const ClientFrame &frame) const;

private:
    QHash<int, Handler> handlers_;
};
