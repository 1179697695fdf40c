#pragma once

#include "common/ui/MessageBox.h"

#include <vector>

namespace kalvo::test {

// Stands in for the operator: records every message box and gives the same answer to each.
class BoxRecorder
{
public:
    explicit BoxRecorder(MessageBox::Answer answer = MessageBox::Answer::Ok)
    {
        m_previous = MessageBox::setTestHook([this, answer](const MessageBox::Request& r) {
            requests.push_back(r);
            return answer;
        });
    }
    ~BoxRecorder() { MessageBox::setTestHook(m_previous); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<MessageBox::Request> requests;

private:
    MessageBox::Hook m_previous;
};

} // namespace kalvo::test
