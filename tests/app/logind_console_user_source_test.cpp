#include "platform/logind/logind_console_user_source.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

namespace lumeport {
namespace {

// Without logind's seats the process's own user stands in; with them the
// login monitor's descriptor goes to the loop of the caller.
TEST(LogindConsoleUserSourceTest, ReportsTheConsoleUserForThisMachine) {
    std::vector<int> watched;
    int stopped = 0;
    {
        LogindConsoleUserSource source([&](int fd, std::function<void()>) -> std::function<void()> {
            watched.push_back(fd);
            return [&] { ++stopped; };
        });
        EXPECT_TRUE(source.startNotifications([] {}));
        if (!source.hasSeats()) {
            const auto user = source.consoleUser();
            ASSERT_TRUE(user.has_value());
            EXPECT_EQ(user->uid, ::getuid());
            EXPECT_EQ(user->gid, ::getgid());
            EXPECT_FALSE(user->name.empty());
            EXPECT_TRUE(watched.empty());
        } else {
            ASSERT_EQ(watched.size(), 1u);
            EXPECT_GE(watched[0], 0);
            EXPECT_FALSE(source.startNotifications([] {})) << "one monitor per source";
        }
    }
    EXPECT_EQ(stopped, static_cast<int>(watched.size())) << "the descriptor is unwatched with the source";
}

} // namespace
} // namespace lumeport
