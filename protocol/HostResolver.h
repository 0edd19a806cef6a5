#pragma once
// Reverse lookup of a peer's address, answered asynchronously. Tests choose
// the answer; the server asks QHostInfo.

#include <QByteArray>
#include <QHostAddress>
#include <functional>

class HostResolver
{
public:
    virtual ~HostResolver() = default;
    // Calls done(name) later on the event loop; an empty name when the
    // lookup gives none.
    virtual void lookup(const QHostAddress &address, QObject *context, std::function<void(const QByteArray &)> done) = 0;
};

class SystemHostResolver : public HostResolver
{
public:
    void lookup(const QHostAddress &address, QObject *context, std::function<void(const QByteArray &)> done) override;
};
