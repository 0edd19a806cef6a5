/*
 * Divides integers to the nearest whole number, ties going to the even one, and centres one size
 * on another with it.
 */
#include "common/Rounding.h"

qint64 divideRoundHalfEven(qint64 numerator, qint64 denominator)
{
    qint64 quotient = numerator / denominator;
    qint64 remainder = numerator % denominator;
    // Make the remainder non-negative so that quotient is the floor.
    if (remainder < 0) {
        remainder += denominator;
        quotient -= 1;
    }
    // For -3 / 2 the floor is -2 with remainder 1, a tie that stays at -2.
    const qint64 twice = 2 * remainder;
    if (twice > denominator || (twice == denominator && quotient % 2 != 0))
        quotient += 1;
    return quotient;
}

QPoint centredOrigin(const QSize &screen, const QSize &outer)
{
    return QPoint(static_cast<int>(divideRoundHalfEven(screen.width() - outer.width(), 2)),
                  static_cast<int>(divideRoundHalfEven(screen.height() - outer.height(), 2)));
}
