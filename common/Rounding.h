#pragma once
// Whole-number arithmetic of the room: divisions rounded to the nearest
// integer with exact halves going to the even neighbour.

#include <QPoint>
#include <QSize>

// numerator / denominator (denominator > 0), an exact half to the even
// neighbour: 1/2 gives 0, 3/2 gives 2, 5/2 gives 2, -3/2 gives -2.
qint64 divideRoundHalfEven(qint64 numerator, qint64 denominator);

// Where a window of the outer size stands centred on a screen of the given
// size: each coordinate (screen - outer) / 2, rounded half to even.
QPoint centredOrigin(const QSize &screen, const QSize &outer);
