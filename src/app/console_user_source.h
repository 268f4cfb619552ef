#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumeport {

// The user who holds the console (sits at the physical screen).
struct ConsoleUser {
    std::string name;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// Where the console user and its changes come from: the login manager on a
// desktop, a fake in tests.
class ConsoleUserSource {
public:
    virtual ~ConsoleUserSource() = default;

    // The console user now; nullopt while nobody holds the console.
    virtual std::optional<ConsoleUser> consoleUser() = 0;

    // Starts reporting changes: onChange runs on the thread that called
    // this (its loop watches the source) each time the console user may
    // have changed. False when change reporting cannot be set up.
    virtual bool startNotifications(std::function<void()> onChange) = 0;
};

} // namespace lumeport
