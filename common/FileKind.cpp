/*
 * Compares the head with fixed signatures; a nonempty head too short to match is Other.
 */
#include "common/FileKind.h"

FileKind fileKindOf(const QByteArray &head)
{
    if (head.isEmpty())
        return FileKind::Empty;
    // The literal's size counts its written NUL, so 16 bytes must match.
    if (head.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return FileKind::Sqlite;
    // Bytes 4 to 18 name the engine.
    const QByteArray engine = head.mid(4, 15);
    if (engine == "Standard Jet DB" || engine == "Standard ACE DB")
        return FileKind::Jet;
    return FileKind::Other;
}
