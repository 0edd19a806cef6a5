#pragma once
// Whether a file is still the one that was opened: the same device and
// inode at its path. An SQLite connection keeps reading a file that was
// moved or replaced under it; the room opens the new one instead.

#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>

class FileWatch
{
public:
    // Takes note of the file now at the path.
    void remember(const QString &path);
    void forget() { opened_.reset(); }
    // Whether the file remembered has left its path or been replaced; false
    // when none is remembered.
    bool changed() const;

private:
    QString path_;
    std::optional<std::pair<quint64, quint64>> opened_;
};
