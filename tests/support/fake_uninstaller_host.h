/*
 * Puts time and threading in the test's hands: scheduled actions run inside fireAll() and posted
 * work inside runAll(), both on the thread that calls them. The other fakes keep what they were
 * told in public members for the test to read, and some of those members also script the answers.
 * The main queue alone has a lock, because work may reach it from other threads; the rest expect
 * to be used by one thread at a time.
 */
#pragma once

// Fakes of what the uninstaller asks of its desktop: the application, the
// workspace that launches the background application, one-shot timers the
// test fires by hand, a main queue the test drains, the running programs,
// and outlets that remember what the flow set on them.

#include "common/main_queue.h"
#include "common/running_applications.h"
#include "uninstaller/outlets.h"
#include "uninstaller/uninstaller_host.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumeport {

class FakeUninstallerApplication final : public UninstallerApplication {
public:
    void terminate() override { ++terminateCount; }
    void activateIgnoringOtherApps() override { ++activateCount; }
    int terminateCount = 0;
    int activateCount = 0;
};

class FakeWorkspace final : public Workspace {
public:
    bool openApplication(const std::filesystem::path& bundlePath) override {
        // Recorded before the answer is known, so refused launches are listed too.
        opened.push_back(bundlePath);
        // The hook runs before accept is read, so it can still change the answer to this very
        // call.
        if (onOpen) onOpen(bundlePath);
        return accept;
    }
    bool accept = true;
    std::function<void(const std::filesystem::path&)> onOpen;
    std::vector<std::filesystem::path> opened;
};

// Timers stay in the list after they fire or are invalidated, so a test can still look up their
// intervals. The valid flag tells which ones are pending.
class FakeOneShotTimers final : public OneShotTimers {
public:
    class Timer final : public OneShotTimer {
    public:
        Timer(std::chrono::duration<double> interval, std::function<void()> action)
            : interval(interval), action(std::move(action)) {}
        void invalidate() override { valid = false; }
        const std::chrono::duration<double> interval;
        const std::function<void()> action;
        bool valid = true;
    };

    std::shared_ptr<OneShotTimer> schedule(std::chrono::duration<double> interval,
                                           std::function<void()> action) override {
        auto timer = std::make_shared<Timer>(interval, std::move(action));
        // The list shares ownership with the caller: dropping the returned pointer does not cancel
        // the timer, only invalidate() does.
        timers.push_back(timer);
        return timer;
    }

    // Fires every valid timer once, as the run loop would when they fall due.
    void fireAll() {
        for (const auto& timer : timers) {
            if (timer->valid) {
                // Cleared before the action runs, so validCount() called from the action no longer
                // counts this timer, and a later fireAll() does not run it again.
                timer->valid = false;
                timer->action();
            }
        }
    }
    std::size_t validCount() const {
        std::size_t count = 0;
        for (const auto& timer : timers) count += timer->valid ? 1 : 0;
        return count;
    }

    std::vector<std::shared_ptr<Timer>> timers;
};

// Work posted from any thread waits here until the test runs it.
class FakeMainQueue final : public MainQueue {
public:
    void post(Work work, std::chrono::milliseconds delay) override {
        std::lock_guard lock(mutex_);
        // The delay is only noted, never waited for, and does not affect the order: work posted
        // with 500 ms runs before work posted after it with 0 ms.
        posted_.push_back({std::move(work), delay});
        // Counts posts over the queue's whole life and does not fall when work is run, which
        // waitForPosts() relies on.
        ++postCount_;
        changed_.notify_all();
    }

    // Runs what is queued, including what that work posts, in order.
    std::size_t runAll() {
        std::size_t ran = 0;
        for (;;) {
            Item item;
            {
                // The lock covers only taking the item out, so the work itself may post again.
                // With A and B queued and A posting C, the order is A, B, C and the result is 3.
                // Work that posts itself anew each time would keep this loop from ending.
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return ran;
                item = std::move(posted_.front());
                posted_.pop_front();
            }
            item.work();
            ++ran;
        }
    }

    // Waits until at least `count` items were ever posted.
    bool waitForPosts(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // Posts made before the wait count as well, so it returns at once if the total is already
        // reached. The result is false when the time runs out first.
        return changed_.wait_for(lock, timeout, [&] { return postCount_ >= count; });
    }

    std::size_t postCount() const {
        std::lock_guard lock(mutex_);
        return postCount_;
    }
    std::vector<std::chrono::milliseconds> pendingDelays() const {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> delays;
        // Listed from the front of the queue. Work that is already running has been taken out and
        // no longer appears.
        for (const auto& item : posted_) delays.push_back(item.delay);
        return delays;
    }

private:
    struct Item {
        Work work;
        std::chrono::milliseconds delay{0};
    };
    // Guards posted_ and postCount_, and is mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> posted_;
    std::size_t postCount_ = 0;
};

// Terminating only records the process identifier and reports success; the running list stays as
// it is. A test that wants the program gone must remove it itself, and one that leaves it there
// plays a program that ignores the request.
class ScriptedRunningApplications final : public RunningApplications {
public:
    std::vector<RunningApplication> runningApplications() const override { return running; }
    bool terminate(int processIdentifier) override {
        terminated.push_back(processIdentifier);
        return true;
    }
    bool forceTerminate(int processIdentifier) override {
        forceTerminated.push_back(processIdentifier);
        return true;
    }
    std::vector<RunningApplication> running;
    std::vector<int> terminated;
    std::vector<int> forceTerminated;
};

// Keeps just the latest text and colour, so values set in between are not seen by the test.
class RecordingTextField final : public TextFieldOutlet {
public:
    void setStringValue(const std::string& value) override { text = value; }
    void setTextColor(TextColor value) override { color = value; }
    std::string text;
    TextColor color = TextColor::standard;
};

// Hiding and animating are tracked apart: hiding the indicator does not stop its animation, so a
// test can check both.
class RecordingProgressIndicator final : public ProgressIndicatorOutlet {
public:
    void setHidden(bool value) override { hidden = value; }
    void startAnimation() override { animating = true; }
    void stopAnimation() override { animating = false; }
    bool hidden = false;
    bool animating = false;
};

// Starts out enabled and visible with an empty title, so a test that expects one of these states
// cannot tell it from a button never touched.
class RecordingButton final : public ButtonOutlet {
public:
    void setTitle(const std::string& value) override { title = value; }
    void setEnabled(bool value) override { enabled = value; }
    void setHidden(bool value) override { hidden = value; }
    std::string title;
    bool enabled = true;
    bool hidden = false;
};

class RecordingWindow final : public WindowOutlet {
public:
    void setTitle(const std::string& value) override { title = value; }
    std::string title;
};

} // namespace lumeport
