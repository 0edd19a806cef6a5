/*
 * Prepares texts for display and for storage or sending: glossed adds an English meaning to a
 * console message, while gbk and wireField turn text into GBK bytes. Both converters throw a
 * Failure when a character does not fit, and wireField makes its own checks before it hands over
 * to gbk.
 */
#include "tools/Commands.h"

#include "common/Gbk.h"

#include <QHash>

namespace {

// The console's texts that kpdb shows, with what they say.
const QHash<QString, QString> &glosses()
{
    // Built on the first call and shared afterwards. A key must equal the message exactly, down to
    // a full-width or plain comma, or the message is shown without its gloss and without notice.
    static const QHash<QString, QString> table{
        {QStringLiteral("用户名不存在"), QStringLiteral("there is no such account")},
        {QStringLiteral("源用户名不存在"), QStringLiteral("there is no such source account")},
        {QStringLiteral("目标用户名不存在"), QStringLiteral("there is no such target account")},
        {QStringLiteral("源用户名不能和目标用户名相同"), QStringLiteral("the source and the target are one account")},
        {QStringLiteral("请填写点数"), QStringLiteral("no amount given")},
        {QStringLiteral("该用户点数不足，不能进行此操作"), QStringLiteral("the account holds fewer points")},
        {QStringLiteral("源用户点数不足，不能进行此操作"), QStringLiteral("the source account holds fewer points")},
        {QStringLiteral("加上后该用户点数将超过 2147483647，不能进行此操作"),
         QStringLiteral("the balance would exceed 2147483647")},
        {QStringLiteral("转移后目标用户点数将超过 2147483647，不能进行此操作"),
         QStringLiteral("the target's balance would exceed 2147483647")},
        {QStringLiteral("两次密码不符"), QStringLiteral("the two passwords differ")},
        {QStringLiteral("参数修改成功,重起后生效"), QStringLiteral("saved; a running room takes it when it starts again")},
        {QStringLiteral("参数修改错误"), QStringLiteral("the room's row was not changed")},
    };
    return table;
}

} // namespace

namespace Texts {

QString glossed(const QString &consoleText)
{
    const auto gloss = glosses().constFind(consoleText);
    if (gloss == glosses().constEnd())
        return consoleText;
    // For example, 用户名不存在 becomes 用户名不存在 (there is no such account).
    return QStringLiteral("%1 (%2)").arg(consoleText, *gloss);
}

// The argument what names the field and serves the error message alone.
QByteArray gbk(const QString &text, const QString &what)
{
    const std::optional<QByteArray> bytes = Gbk::encode(text);
    if (!bytes)
        throw Failure{QStringLiteral("%1 holds a character that GBK cannot hold; nothing was changed").arg(what)};
    return *bytes;
}

QByteArray wireField(const QString &text, const QString &what)
{
    if (text.isEmpty())
        throw Failure{what + QStringLiteral(" is empty")};
    if (text.contains(QLatin1Char(';')))
        throw Failure{what + QStringLiteral(" holds \";\", which a client cannot send; nothing was changed")};
    return gbk(text, what);
}

} // namespace Texts
