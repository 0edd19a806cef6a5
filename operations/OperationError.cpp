/*
 * Carries a data-layer failure to the views as an exception that keeps its QString text beside
 * what().
 */
#include "operations/OperationError.h"

#include "data/DatabaseError.h"

OperationError::OperationError(const QString &text)
    : std::runtime_error(text.toStdString())
    , text_(text)
{
}

void OperationError::raising(const std::function<void()> &step)
{
    try {
        step();
    } catch (const DatabaseError &error) {
        throw OperationError(error.text());
    }
}
