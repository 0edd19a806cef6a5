#pragma once
// A Jet 3 or Jet 4 file read through libmdb's C API, opened read-only: the
// file is never changed. Date-times are taken from the stored day numbers,
// not from libmdb's text of them (which is wrong before 1900). libmdb gives
// no way to tell an empty text from a missing one; both read as empty text,
// which is also how the room reads a missing one.

#include "migrate/JetSource.h"

#include <QString>
#include <memory>

class MdbJetSource : public JetSource
{
public:
    // Throws DatabaseError when the file cannot be read or is no Jet file.
    explicit MdbJetSource(const QString &path);
    ~MdbJetSource() override;
    MdbJetSource(const MdbJetSource &) = delete;
    MdbJetSource &operator=(const MdbJetSource &) = delete;

    Engine engine() const override;
    QStringList tables() override;
    Table read(const QString &table) override;

    // A Jet day number (days since 1899-12-30; for days before, the
    // fraction still counts forward from midnight) as a date and time to
    // the second.
    static QDateTime dateTimeOf(double days);

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};
