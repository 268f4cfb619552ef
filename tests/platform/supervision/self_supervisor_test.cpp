// The self-supervisor with real processes: what it restarts, what it
// forwards, what ends it, and that its child never outlives it.

#include "platform/supervision/self_supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// Launches the supervised program in a process of its own. Its runs leave their pids in a log, one
// per line, which is how the tests count restarts and find processes that are not their direct
// children.
class SelfSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the X
        // characters in place.
        char pattern[] = "/tmp/lumeport-supervision.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        log_ = folder_ + "/runs";
    }
    void TearDown() override {
        // The supervisor goes first: killed after its child, it could start another one that is
        // not in the log yet.
        if (supervisor_ > 0) {
            ::kill(supervisor_, SIGKILL);
            ::waitpid(supervisor_, nullptr, 0);
        }
        for (pid_t pid : runs()) ::kill(pid, SIGKILL);
        std::system(("rm -rf " + folder_).c_str());
    }

    // Starts the program with the plan; supervisorVariable as given (unset when null).
    void start(const std::vector<std::string>& plan, const char* supervisorVariable = nullptr) {
        std::vector<std::string> words = {LUMEPORT_SUPERVISED_PROGRAM, log_};
        words.insert(words.end(), plan.begin(), plan.end());
        supervisor_ = ::fork();
        ASSERT_GE(supervisor_, 0);
        if (supervisor_ == 0) {
            if (supervisorVariable) {
                ::setenv("LUMEPORT_SUPERVISOR", supervisorVariable, 1);
            } else {
                ::unsetenv("LUMEPORT_SUPERVISOR");
            }
            std::vector<char*> argv;
            // The pointers refer to the strings in words, which must not change from here until
            // execv.
            for (auto& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and stream buffers
            // inherited from the test process, which would otherwise run or be written twice.
            _exit(127);
        }
    }

    // Before the first run there is no log; the stream then fails to open and the list is empty,
    // so polling can begin at once.
    std::vector<pid_t> runs() const {
        std::vector<pid_t> pids;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) pids.push_back(std::stoi(line));
        return pids;
    }

    // Returns once at least this many runs are logged. A test that needs an exact number must
    // compare it separately.
    bool waitForRuns(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (runs().size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The supervisor's wait status, or -1 when it did not end in time.
    int waitForSupervisorEnd(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (::waitpid(supervisor_, &status, WNOHANG) == supervisor_) {
                // The process is reaped and its pid may be given to another one, so TearDown must
                // no longer signal it.
                supervisor_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }

    static bool alive(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state letter follows the command name, as in "12 (a) b) S", and the name may itself
        // hold spaces and parentheses; hence the last one is searched for. A missing file gives
        // empty text and counts as dead. So does a zombie (Z), which has ended and merely waits to
        // be reaped.
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }

    // Polls /proc because waitpid works on direct children only, and these processes are children
    // of the supervisor.
    static bool endsWithin(pid_t pid, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (alive(pid)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::string folder_;
    std::string log_;
    pid_t supervisor_ = -1;
};

TEST_F(SelfSupervisorTest, RestartsAfterTheRestartStatusAndACrashAndForwardsSigtermWithoutRestarting) {
    start({"restart", "crash", "wait"});
    ASSERT_TRUE(waitForRuns(3));
    const auto pids = runs();
    for (pid_t pid : pids) EXPECT_NE(pid, supervisor_) << "each run is a child of the launched process";
    EXPECT_NE(pids[0], pids[1]);
    EXPECT_NE(pids[1], pids[2]);
    EXPECT_TRUE(alive(pids[2]));

    ASSERT_EQ(::kill(supervisor_, SIGTERM), 0);
    const int status = waitForSupervisorEnd();
    ASSERT_NE(status, -1) << "the supervisor did not end on SIGTERM";
    // The supervisor has to exit normally with 0, not die from the signal itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(endsWithin(pids[2], 2s)) << "SIGTERM reached the child";
    // A missing restart cannot be waited for, so a wrong one gets 300 ms to show up in the log.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs().size(), 3u) << "a stop is not restarted";
}

TEST_F(SelfSupervisorTest, AnyOtherExitStatusEndsTheSupervisionWithThatStatus) {
    for (const char* ending : {"exit-0", "exit-3"}) {
        SCOPED_TRACE(ending);
        // The log is shared by both rounds; without removing it the second would count two runs.
        std::remove(log_.c_str());
        start({ending});
        const int status = waitForSupervisorEnd();
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFEXITED(status));
        // Skips the five characters of "exit-", so "exit-3" yields 3.
        EXPECT_EQ(WEXITSTATUS(status), std::atoi(ending + 5));
        EXPECT_EQ(runs().size(), 1u);
    }
}

TEST_F(SelfSupervisorTest, TheChildEndsWhenTheSupervisorIsKilled) {
    start({"wait"});
    ASSERT_TRUE(waitForRuns(1));
    const pid_t child = runs().front();
    // SIGKILL cannot be caught, so the supervisor has no chance to pass anything on; the child has
    // to end without its help.
    ASSERT_EQ(::kill(supervisor_, SIGKILL), 0);
    waitForSupervisorEnd();
    EXPECT_TRUE(endsWithin(child, 2s)) << "the child outlived its supervisor";
}

TEST_F(SelfSupervisorTest, NoSupervisorWhenAnotherOneWatchesOrNoneIsWanted) {
    for (const char* variable : {"systemd", "none"}) {
        SCOPED_TRACE(variable);
        std::remove(log_.c_str());
        start({"restart"}, variable);
        const int status = waitForSupervisorEnd();
        ASSERT_TRUE(WIFEXITED(status));
        // Under supervision this status would cause another run. Here it comes straight back to
        // the test, after a single run.
        EXPECT_EQ(WEXITSTATUS(status), kExitStatusRestart) << "the process itself ran the program";
        EXPECT_EQ(runs().size(), 1u);
    }
}

TEST(SupervisionDecisionTest, WhatFollowsTheEndOfTheChild) {
    struct Case {
        const char* label;
        int waitStatus;
        bool stopRequested;
        SupervisionDecision expected;
    };
    // Raw wait statuses as Linux encodes them: the exit code sits in the second byte and a fatal
    // signal in the low bits. So 1 << 8 is an exit with 1, and plain SIGKILL a death by that
    // signal. A child ended by the forwarded SIGHUP (1) gives 128 + 1 = 129 and the signal to
    // raise.
    const std::vector<Case> cases = {
        {"restart status", kExitStatusRestart << 8, false, {true, kExitStatusRestart, 0}},
        {"restart status while stopping", kExitStatusRestart << 8, true, {false, kExitStatusRestart, 0}},
        {"clean end", 0, false, {false, 0, 0}},
        {"failure", 1 << 8, false, {false, 1, 0}},
        {"killed", SIGKILL, false, {true, 0, 0}},
        {"ended by the forwarded signal", SIGHUP, true, {false, 128 + SIGHUP, SIGHUP}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto decision = decideAfterChildEnded(c.waitStatus, c.stopRequested);
        EXPECT_EQ(decision.restart, c.expected.restart);
        // The exit status and signal matter only when the supervision ends, so restart rows do not
        // pin them down.
        if (!decision.restart) {
            EXPECT_EQ(decision.exitStatus, c.expected.exitStatus);
            EXPECT_EQ(decision.raiseSignal, c.expected.raiseSignal);
        }
    }
}

TEST(SupervisionDecisionTest, BackOffDoublesAfterQuickFailuresUpToTheLongestAndResetsAfterAHealthyRun) {
    // The calls below pass the previous delay and how long the run lasted. Short runs double it,
    // 250 to 500 to 1000, and the next step of 2000 is held at the longest delay. A run of 31 s
    // exceeds the healthy 30 s, so the delay falls back to 250.
    const SelfSupervisionOptions options{.name = "x", .firstDelay = 250ms, .longestDelay = 1000ms, .healthyRun = 30s};
    EXPECT_EQ(nextRestartDelay(0ms, 10ms, options), 250ms);
    EXPECT_EQ(nextRestartDelay(250ms, 10ms, options), 500ms);
    EXPECT_EQ(nextRestartDelay(500ms, 10ms, options), 1000ms);
    EXPECT_EQ(nextRestartDelay(1000ms, 10ms, options), 1000ms);
    EXPECT_EQ(nextRestartDelay(1000ms, 31s, options), 250ms);
}

} // namespace
} // namespace lumeport
