#pragma once
// A failure of the room's records as the views see it: the data layer's own
// text (the driver's, fit for the operator's screen). The views never catch
// the data layer's errors; their one wrapper around an operation runs it
// through OperationError::raising and shows the text.

#include <QString>
#include <functional>
#include <stdexcept>

class OperationError : public std::runtime_error
{
public:
    explicit OperationError(const QString &text);
    QString text() const { return text_; }

    // Runs the step; a failure of the data layer leaves it as an
    // OperationError with the same text, any other failure as it was.
    static void raising(const std::function<void()> &step);

private:
    QString text_;
};
