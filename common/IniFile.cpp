/*
 * Turns ini text into two hashes and answers lookups from them. parse walks the lines once,
 * carrying the current section along, and files each value under one combined key from slot, which
 * the lookups rebuild the same way. The second hash keeps the key names per section in file order.
 */
#include "common/IniFile.h"

#include <QFile>

IniFile IniFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

IniFile IniFile::parse(const QByteArray &contents)
{
    IniFile ini;
    QString section;
    const QString text = QString::fromUtf8(contents);
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // With no closing bracket the length is -1, so mid takes the rest of the line as the
            // name.
            section = line.mid(1, close < 0 ? -1 : close - 1).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString name = line.left(equals).trimmed();
        const QString key = slot(section, name);
        if (ini.values_.contains(key))
            continue;
        ini.values_.insert(key, line.mid(equals + 1).trimmed());
        ini.keys_[section.toLower()] << name;
    }
    return ini;
}

bool IniFile::contains(const QString &section, const QString &key) const
{
    return values_.contains(slot(section, key));
}

QString IniFile::value(const QString &section, const QString &key, const QString &fallback) const
{
    return values_.value(slot(section, key), fallback);
}

QStringList IniFile::keys(const QString &section) const
{
    return keys_.value(section.toLower());
}

QString IniFile::slot(const QString &section, const QString &key)
{
    // Parsed lines never hold a newline, so it keeps section and key apart without ambiguity.
    return section.toLower() + QLatin1Char('\n') + key.toLower();
}
