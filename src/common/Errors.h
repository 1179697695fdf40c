#pragma once

#include <QString>
#include <stdexcept>

namespace kalvo {

// Ends the operation in progress without a word to the operator. Deliberately not derived
// from std::exception: code that catches ordinary errors must let it pass untouched, and
// only the top-level guard drops it.
class SilentAbort
{
};

// An ordinary error: it reaches the top-level guard and is shown in an error box with its
// message.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The message of any exception that reaches a guard, in the operator's words.
QString messageOf(const std::exception& e);

} // namespace kalvo
