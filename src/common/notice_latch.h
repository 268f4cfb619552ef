#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace lumeport {

// A user notice about a lasting condition (PipeWire is not running, the
// camera is held by another program) that the code finds again on every
// tick: the notice is written when the condition appears or its text
// changes, not once a second. Any thread.
class NoticeLatch {
public:
    // Writes the notice unless the same text was the last one raised.
    // True when it was written.
    bool raise(std::string_view message);
    // The condition has gone: writes `gone` (when not empty) if a notice
    // was raised, and lets the next raise() write again. True when the
    // condition had been raised.
    bool clear(std::string_view gone = {});

    bool isRaised() const;
    // The notice raised last; empty once cleared.
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::string raised_;
};

} // namespace lumeport
