/*
 * Each line lives in the slot given by its number modulo the line bound, so room is made before a
 * line is stored.
 */
#include "protocol/TrafficRing.h"

#include <algorithm>

TrafficRing::TrafficRing(qsizetype maxLines, qsizetype maxBytes)
    : maxLines_(std::max<qsizetype>(1, maxLines)), maxBytes_(maxBytes), slots_(static_cast<size_t>(maxLines_))
{
}

void TrafficRing::append(QByteArray line)
{
    // With a bound of 10 bytes and lines of 4 and 5 held, a 3-byte line drops only the 4.
    while (count_ == maxLines_ || (count_ > 0 && bytes_ + line.size() > maxBytes_))
        dropOldest();
    // The bound counts what is held: no spare capacity behind a line.
    line.squeeze();
    bytes_ += line.size();
    slot(end_) = std::move(line);
    ++end_;
    ++count_;
}

const QByteArray &TrafficRing::line(qint64 number) const
{
    Q_ASSERT(number >= firstNumber() && number < end_);
    return slots_[index(number)];
}

void TrafficRing::dropOldest()
{
    QByteArray &oldest = slot(firstNumber());
    bytes_ -= oldest.size();
    oldest = QByteArray();
    --count_;
}
