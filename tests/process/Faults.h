#pragma once
// What went wrong in a run from outside, collected from every client thread:
// the first few are printed in full, all are counted.

#include <QByteArray>
#include <QByteArrayList>
#include <QMutex>

class Faults
{
public:
    void add(const QByteArray &what);
    int count() const;
    // Prints them and returns the program's exit status: 0 when there were none.
    int report(const char *program) const;

private:
    static constexpr int Shown = 20;
    mutable QMutex mutex_;
    QByteArrayList first_;
    int count_ = 0;
};
