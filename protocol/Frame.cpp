#include "protocol/Frame.h"

#include "common/Gbk.h"

namespace ServerFrame {

QByteArray build(int command, const QByteArray &payload)
{
    const QByteArray body = Gbk::cutAtCharacter(payload, MaxPayload);
    QByteArray frame = QByteArray::number(body.size() + HeaderSize).rightJustified(4, '0');
    frame += QByteArray::number(command).rightJustified(2, '0');
    frame += body;
    return frame;
}

} // namespace ServerFrame
