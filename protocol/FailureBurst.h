#pragma once
// Failures of the room's requests, told to the operator once per burst: the
// first failure of a text at once, its repeats counted and told as one line
// when the burst is over (no repeat for QuietMs), never one line per frame.
// Failures of different texts (a settlement that names its seat and balance)
// are each told.

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class FailureBurst : public QObject
{
    Q_OBJECT

public:
    static constexpr int QuietMs = 2000;

    explicit FailureBurst(std::function<void(const QString &)> tell, QObject *parent = nullptr);

    void report(const QString &text);

private:
    void close();

    std::function<void(const QString &)> tell_;
    // The texts of the burst, each with the repeats not yet told.
    QHash<QString, int> repeats_;
    QTimer quiet_;
};
