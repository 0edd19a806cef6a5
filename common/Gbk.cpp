#include "common/Gbk.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>

namespace Gbk {

namespace {
// "GB2312" must not be used: it maps unknown characters to A1 A1 silently.
constexpr const char *CodecName = "GBK";
constexpr auto Flags = QStringConverter::Flag::Stateless;
} // namespace

std::optional<QString> decode(const QByteArray &bytes)
{
    QStringDecoder decoder(CodecName, Flags);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // A stateless decoder still swallows a lead byte left at the very end.
    if (!bytes.isEmpty() && isLeadByte(bytes.back()) && cutAtCharacter(bytes, bytes.size()).size() != bytes.size())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> encode(const QString &text)
{
    QStringEncoder encoder(CodecName, Flags);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

QString toDisplay(const QByteArray &bytes)
{
    QStringDecoder decoder(CodecName, Flags);
    QString text = decoder.decode(bytes);
    if (cutAtCharacter(bytes, bytes.size()).size() != bytes.size())
        text += QChar::ReplacementCharacter;
    return text;
}

qsizetype byteLength(const QString &text)
{
    QStringEncoder encoder(CodecName, Flags);
    return QByteArray(encoder.encode(text)).size();
}

QByteArray cutAtCharacter(const QByteArray &bytes, qsizetype maxBytes)
{
    // A byte that cannot open a character ends one (it stands alone or
    // trails a lead byte), so a character starts behind it: the walk begins
    // at the last such byte before the limit instead of at the start.
    const qsizetype limit = std::clamp<qsizetype>(maxBytes, 0, bytes.size());
    qsizetype end = limit;
    while (end > 0 && isLeadByte(bytes[end - 1]))
        --end;
    while (end < bytes.size()) {
        const qsizetype width = isLeadByte(bytes[end]) ? 2 : 1;
        if (end + width > maxBytes || end + width > bytes.size())
            break;
        end += width;
    }
    return bytes.left(end);
}

QByteArray literal(const char16_t *text)
{
    return encode(QString::fromUtf16(text)).value_or(QByteArray());
}

bool isAvailable()
{
    return QStringEncoder(CodecName).isValid() && QStringDecoder(CodecName).isValid();
}

} // namespace Gbk
