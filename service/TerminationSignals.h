#pragma once
// SIGTERM, SIGINT and SIGHUP as Qt signals on the room's thread. The
// handler only writes the signal's number into a socket pair; a socket
// notifier reads it on the event loop, where the work is done.

#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; one object per program, for its whole life.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    // SIGTERM or SIGINT: the program is to stop, gracefully.
    void terminationRequested(int signalNumber);
    // SIGHUP: the program reloads what it can (the web console's certificate).
    void hangUp();

private:
    void readSignal();

    QSocketNotifier *notifier_;
};
