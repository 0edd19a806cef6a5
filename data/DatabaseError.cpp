/*
 * Classifies the data layer's failures and prepares text for the operator, hiding secrets and
 * quoting shell words.
 */
#include "data/DatabaseError.h"

#include <QRegularExpression>
#include <QStringList>

DatabaseError::DatabaseError(const QString &text)
    : std::runtime_error(text.toStdString())
    , text_(text)
{
}

bool isOutage(const std::exception &error)
{
    return dynamic_cast<const ConnectionLost *>(&error) || dynamic_cast<const Unreachable *>(&error)
        || dynamic_cast<const CommitUnknown *>(&error);
}

QString sanitizeDriverText(const QString &driverText, const QString &secret)
{
    QStringList kept;
    for (const QString &line : driverText.split(QLatin1Char('\n'))) {
        // PostgreSQL's DETAIL lines quote the offending key values.
        if (line.trimmed().startsWith(QLatin1String("DETAIL"), Qt::CaseInsensitive))
            continue;
        kept << line;
    }
    QString text = kept.join(QLatin1Char('\n')).trimmed();
    // An empty secret would match between all the characters and fill the text with stars.
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("***"));
    return text;
}

QString shellWord(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@+-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word becomes ''.
    QString quoted = word;
    return QLatin1Char('\'') + quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}
