#include "common/PostgresOptions.h"

#include "common/RoomConfig.h"

#include <QHash>
#include <QStringList>

#include <libpq-fe.h>
#include <optional>

namespace {
// Keywords of libpq that [DB] sets otherwise, and where.
QString setElsewhere(const QString &keyword)
{
    static const QHash<QString, QString> elsewhere{
        {QStringLiteral("password"), QStringLiteral("the password comes from the environment variable KP_DB_PASSWORD, never from info.ini")},
        {QStringLiteral("host"), QStringLiteral("the servers are [DB] Host, a list apart by commas")},
        {QStringLiteral("port"), QStringLiteral("the port is [DB] Port")},
        {QStringLiteral("dbname"), QStringLiteral("the database is [DB] Database")},
        {QStringLiteral("user"), QStringLiteral("the role is [DB] User")},
        {QStringLiteral("options"), QStringLiteral("the room sets the server's options itself (lock_timeout, statement_timeout)")},
    };
    return elsewhere.value(keyword);
}

// Every keyword the libpq this program runs with knows.
QStringList libpqKeywords()
{
    QStringList keywords;
    PQconninfoOption *defaults = PQconndefaults();
    for (const PQconninfoOption *option = defaults; option && option->keyword; ++option)
        keywords << QString::fromLatin1(option->keyword);
    PQconninfoFree(defaults);
    return keywords;
}

QString refusedKeyword(const QString &keyword)
{
    if (const QString where = setElsewhere(keyword); !where.isEmpty())
        return QStringLiteral("%1 is not taken here: %2").arg(keyword, where);
    static const QStringList known = libpqKeywords();
    if (known.contains(keyword))
        return QString();
    QStringList accepted;
    for (const QString &candidate : known) {
        if (setElsewhere(candidate).isEmpty())
            accepted << candidate;
    }
    return QStringLiteral("%1 is not a connection keyword of libpq; accepted keywords: %2")
        .arg(keyword, accepted.join(QStringLiteral(", ")));
}

// Reads libpq's connection string syntax, one pair at a time.
class OptionReader
{
public:
    explicit OptionReader(const QString &text)
        : text_(text)
    {
    }

    bool atEnd()
    {
        skipSpace();
        return at_ >= text_.size();
    }

    // The next pair; nullopt with `error` set when the text is not one.
    std::optional<ConnectionOption> next(QString &error)
    {
        ConnectionOption option;
        while (at_ < text_.size() && text_[at_] != QLatin1Char('=') && !text_[at_].isSpace())
            option.keyword += text_[at_++];
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != QLatin1Char('=')) {
            error = QStringLiteral("\"%1\" is not keyword=value").arg(option.keyword);
            return std::nullopt;
        }
        ++at_;
        skipSpace();
        const bool quoted = at_ < text_.size() && text_[at_] == QLatin1Char('\'');
        if (quoted)
            ++at_;
        for (;;) {
            if (at_ >= text_.size()) {
                if (!quoted)
                    return option;
                error = QStringLiteral("the value of %1 lacks its closing quote").arg(option.keyword);
                return std::nullopt;
            }
            const QChar c = text_[at_++];
            if (quoted ? c == QLatin1Char('\'') : c.isSpace())
                return option;
            if (c == QLatin1Char('\\') && at_ < text_.size())
                option.value += text_[at_++];
            else
                option.value += c;
        }
    }

private:
    void skipSpace()
    {
        while (at_ < text_.size() && text_[at_].isSpace())
            ++at_;
    }

    const QString &text_;
    qsizetype at_ = 0;
};

// A value as libpq reads it in single quotes.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// A keyword set once more replaces what it was set to.
void set(ConnectionOptions &options, const ConnectionOption &option)
{
    for (ConnectionOption &existing : options) {
        if (existing.keyword == option.keyword) {
            existing.value = option.value;
            return;
        }
    }
    options << option;
}
} // namespace

QString parseConnectionOptions(const QString &text, ConnectionOptions &options)
{
    OptionReader reader(text);
    while (!reader.atEnd()) {
        QString error;
        const std::optional<ConnectionOption> option = reader.next(error);
        if (!option)
            return error;
        if (const QString refusal = refusedKeyword(option->keyword); !refusal.isEmpty())
            return refusal;
        // Qt's driver turns every ';' of its options into a space.
        if (option->value.contains(QLatin1Char(';')))
            return QStringLiteral("the value of %1 holds a ';', which Qt's PostgreSQL driver cannot pass on")
                .arg(option->keyword);
        set(options, *option);
    }
    return QString();
}

QString postgresConnectOptions(const DatabaseConfig &config)
{
    // Notices ("already exists, skipping") are not the operator's business.
    ConnectionOptions options{
        {QStringLiteral("connect_timeout"), QStringLiteral("2")},
        {QStringLiteral("options"), QStringLiteral("-c lock_timeout=%1 -c statement_timeout=%1 -c client_min_messages=warning")
                                        .arg(config.statementWait.count())},
    };
    // Of several servers only the primary takes writes; after a failover the
    // old one may answer as a standby.
    if (config.host.contains(QLatin1Char(',')))
        options << ConnectionOption{QStringLiteral("target_session_attrs"), QStringLiteral("read-write")};
    // A server gone without the kernel telling (a cut link, a dead machine)
    // is noticed within seconds, so that a lane's statement fails and a held
    // write waits for a server again, instead of the lane sitting in TCP's
    // retransmissions for many minutes. A Unix socket ignores them.
    options << ConnectionOption{QStringLiteral("tcp_user_timeout"), QStringLiteral("2000")}
            << ConnectionOption{QStringLiteral("keepalives_idle"), QStringLiteral("2")}
            << ConnectionOption{QStringLiteral("keepalives_interval"), QStringLiteral("1")}
            << ConnectionOption{QStringLiteral("keepalives_count"), QStringLiteral("2")};
    for (const ConnectionOption &option : config.options)
        set(options, option);
    QStringList pairs;
    for (const ConnectionOption &option : options)
        pairs << option.keyword + QLatin1Char('=') + quoted(option.value);
    return pairs.join(QLatin1Char(' '));
}
