#pragma once
// Filters for what the operator types.

class QAbstractSpinBox;
class QLineEdit;

namespace KeyFilters {

// Only the digits 0 to 9 and backspace pass; every other typed character,
// control characters included, is discarded. Editing keys (Delete, the
// arrows) and Tab, which moves to the next control, are no typing and pass.
// Input methods are off.
void digitsOnly(QLineEdit *edit);

// Every typed character is discarded: the value changes only by the spin
// buttons, the arrow keys and the wheel, one step at a time. Tab still moves
// to the next control.
void noTyping(QAbstractSpinBox *spin);

} // namespace KeyFilters
