#pragma once
// An ini file read the way Windows reads one: section and key names match
// without regard to case, the first occurrence of a key wins, values are
// trimmed of blanks, lines starting with ';' are comments.

#include <QHash>
#include <QString>
#include <QStringList>

class IniFile
{
public:
    // A missing or unreadable file reads as an empty one.
    static IniFile read(const QString &path);
    static IniFile parse(const QByteArray &contents);

    bool contains(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback = {}) const;
    // The keys of a section as the file writes them, in the order they appear.
    QStringList keys(const QString &section) const;

private:
    static QString slot(const QString &section, const QString &key);
    QHash<QString, QString> values_;
    QHash<QString, QStringList> keys_;
};
