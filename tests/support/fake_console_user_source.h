#pragma once

#include "app/console_user_source.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumeport {

// A console the test hands from user to user. announceChange() plays the
// login manager's notification on the calling thread.
class FakeConsoleUserSource final : public ConsoleUserSource {
public:
    explicit FakeConsoleUserSource(std::optional<std::uint32_t> uid) : uid_(uid) {}

    std::optional<ConsoleUser> consoleUser() override {
        if (!uid_) return std::nullopt;
        return ConsoleUser{"user" + std::to_string(*uid_), *uid_, 100};
    }

    bool startNotifications(std::function<void()> onChange) override {
        if (refuseNotifications_) return false;
        onChange_ = std::move(onChange);
        return true;
    }

    void setRefuseNotifications(bool refuse) { refuseNotifications_ = refuse; }
    bool isNotifying() const { return static_cast<bool>(onChange_); }

    // The console passes to uid (nullopt: nobody, the login screen) and the
    // change is announced.
    void announceChange(std::optional<std::uint32_t> uid) {
        uid_ = uid;
        if (onChange_) onChange_();
    }

private:
    std::optional<std::uint32_t> uid_;
    bool refuseNotifications_ = false;
    std::function<void()> onChange_;
};

} // namespace lumeport
