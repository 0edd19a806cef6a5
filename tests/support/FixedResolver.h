#pragma once
// A reverse lookup that answers with a chosen name on the next turn of the
// event loop.

#include "protocol/HostResolver.h"

class FixedResolver : public HostResolver
{
public:
    explicit FixedResolver(QByteArray name = {}) : name_(std::move(name)) {}
    void lookup(const QHostAddress &address, QObject *context, std::function<void(const QByteArray &)> done) override;

private:
    QByteArray name_;
};
