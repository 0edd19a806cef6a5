#include "data/FileWatch.h"

#include <QFile>
#include <sys/stat.h>

namespace {
// The device and inode of a file; nullopt when it is not there.
std::optional<std::pair<quint64, quint64>> fileIdentity(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(status.st_dev, status.st_ino);
}
} // namespace

void FileWatch::remember(const QString &path)
{
    path_ = path;
    opened_ = fileIdentity(path);
}

bool FileWatch::changed() const
{
    return opened_ && fileIdentity(path_) != opened_;
}
