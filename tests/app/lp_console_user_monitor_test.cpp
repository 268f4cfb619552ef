/*
 * Drives the console user monitor through a fake source and counts how often it asks the
 * application to terminate. Creating a monitor subscribes it to the source, after which announced
 * changes update its view of the console and may call the termination callback. Further tests
 * cover the default termination path and the shared instance, which needs its dependencies set
 * first. The last one runs the monitor as a worker thread, from start to end.
 */
#include "app/application_terminator.h"
#include "app/lp_console_user_monitor.h"
#include "support/fake_console_user_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace lumeport {
namespace {

// Passed in as the monitor's own uid, so the results do not depend on the user who runs the tests.
constexpr std::uint32_t kSelf = 1000;
constexpr std::uint32_t kOther = 1001;

struct MonitorFixture {
    explicit MonitorFixture(std::optional<std::uint32_t> consoleAtStart)
        : source(std::make_shared<FakeConsoleUserSource>(consoleAtStart)),
          monitor(LPConsoleUserMonitor::create(
              source, [this] { ++terminations; }, kSelf)) {}

    // Members are initialized in this order: the source and the counter must exist before the
    // monitor, which gets the one and a callback that counts in the other. Destruction runs in
    // reverse, so the monitor goes first.
    std::shared_ptr<FakeConsoleUserSource> source;
    int terminations = 0;
    std::shared_ptr<LPConsoleUserMonitor> monitor;
};

// googletest runs suites named DeathTest before the others, so no source has been installed in
// this process yet. The call dies in a child process.
TEST(LPConsoleUserMonitorDeathTest, SharedInstanceNeedsASource) {
    EXPECT_DEATH(LPConsoleUserMonitor::shared(), "no console user source");
}

TEST(LPConsoleUserMonitorTest, ConsoleChangesToAnyoneElseTerminate) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> newConsoleUser;
        bool keepsRunning;
    };
    const Case cases[] = {
        {"same user again", kSelf, true},
        {"another user", kOther, false},
        {"nobody (login screen)", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case starts the count at 0 and the console with kSelf.
        MonitorFixture fixture(kSelf);
        ASSERT_TRUE(fixture.monitor->isConsoleUser());
        ASSERT_TRUE(fixture.source->isNotifying());

        fixture.source->announceChange(c.newConsoleUser);
        EXPECT_EQ(fixture.monitor->isConsoleUser(), c.keepsRunning);
        EXPECT_EQ(fixture.terminations, c.keepsRunning ? 0 : 1);
        // With nobody at the console the uid reads as 0, so that value alone does not tell root
        // from an empty console.
        EXPECT_EQ(fixture.monitor->currentUid(), c.newConsoleUser.value_or(0));
    }
}

TEST(LPConsoleUserMonitorTest, AnotherUserHoldingTheConsoleAtStartLeavesItIdleButRunning) {
    // The empty optional stands for a login screen at start. Both cases leave the monitor idle,
    // because termination follows a change and not the starting state.
    for (std::optional<std::uint32_t> atStart :
         {std::optional<std::uint32_t>(kOther), std::optional<std::uint32_t>()}) {
        MonitorFixture fixture(atStart);
        EXPECT_FALSE(fixture.monitor->isConsoleUser());
        EXPECT_EQ(fixture.monitor->uid(), kSelf);
        EXPECT_EQ(fixture.terminations, 0);
    }
}

TEST(LPConsoleUserMonitorTest, RefusedNotificationsKeepTheStartingValue) {
    auto source = std::make_shared<FakeConsoleUserSource>(kSelf);
    // Set before create, because the monitor subscribes while it is being created.
    source->setRefuseNotifications(true);
    int terminations = 0;
    auto monitor = LPConsoleUserMonitor::create(
        source, [&] { ++terminations; }, kSelf);
    source->announceChange(kOther);
    EXPECT_TRUE(monitor->isConsoleUser());
    EXPECT_EQ(terminations, 0);
}

TEST(LPConsoleUserMonitorTest, NotificationAfterTheMonitorIsGoneDoesNothing) {
    auto source = std::make_shared<FakeConsoleUserSource>(kSelf);
    int terminations = 0;
    auto monitor = LPConsoleUserMonitor::create(
        source, [&] { ++terminations; }, kSelf);
    monitor.reset();
    // The source outlives the monitor here, so a late announcement must not reach the destroyed
    // object.
    source->announceChange(kOther);
    EXPECT_EQ(terminations, 0);
}

TEST(LPConsoleUserMonitorTest, DefaultTerminationGoesThroughTheInstalledApplicationPath) {
    int requests = 0;
    ApplicationTerminator::install([&] { ++requests; });
    auto source = std::make_shared<FakeConsoleUserSource>(kSelf);
    // A null callback selects the default, which ends in the handler installed above.
    auto monitor = LPConsoleUserMonitor::create(source, nullptr, kSelf);
    source->announceChange(kOther);
    // The installed handler refers to the local counter, so it is taken out before that goes out
    // of scope.
    ApplicationTerminator::install(nullptr);
    EXPECT_EQ(requests, 1);
}

TEST(LPConsoleUserMonitorTest, SharedInstanceIsCreatedOnceFromTheInstalledSource) {
    auto source = std::make_shared<FakeConsoleUserSource>(std::nullopt);
    LPConsoleUserMonitor::setSharedDependencies(source, [] {});
    auto first = LPConsoleUserMonitor::shared();
    EXPECT_EQ(first, LPConsoleUserMonitor::shared());
    EXPECT_TRUE(source->isNotifying());
    EXPECT_EQ(first->threadName(), "console");
}

// Its tick does nothing, yet it runs and stops like every worker.
TEST(LPConsoleUserMonitorTest, RunsAsTheConsoleWorkerAndStops) {
    MonitorFixture fixture(kSelf);
    fixture.monitor->start();
    // One deadline of five seconds covers both the wait for the start and the wait for the end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fixture.monitor->isRun() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fixture.monitor->isRun());
    EXPECT_EQ(fixture.monitor->timerCount(), 1u);

    fixture.monitor->stop();
    while (!fixture.monitor->hasEnded() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(fixture.monitor->hasEnded());
    EXPECT_EQ(fixture.monitor->timerCount(), 0u);
    EXPECT_EQ(fixture.terminations, 0);
}

} // namespace
} // namespace lumeport
