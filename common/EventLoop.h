#pragma once
// The event loop the room's programs run on.

#include <QByteArray>

namespace EventLoop {

// Qt's own event dispatcher rather than glib's, whose cost per socket write
// and per connection grows with the number of sockets. Qt reads the choice
// when the application object is made, so this comes before it.
inline void useQtDispatcher()
{
    qputenv("QT_NO_GLIB", "1");
}

} // namespace EventLoop
