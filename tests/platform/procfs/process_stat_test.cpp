/*
 * Reads process state out of /proc and uses it to find the stopped processes of a program that no
 * longer serve. The first test takes one child through running, stopped, continued, zombie and
 * reaped. The fixture after it starts a supervisor and a child from the same executable, and its
 * test stops and continues them in turn. Signals take effect with a delay, so each change of state
 * is awaited with waitForState before anything is concluded from it.
 */
#include "platform/procfs/process_stat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until the process shows the state test asks for.
bool waitForState(int pid, bool (*test)(const ProcessStat&)) {
    // 300 tries 10 ms apart, about three seconds. A process that cannot be read counts as not
    // there yet, so one that is gone ends in false.
    for (int i = 0; i < 300; ++i) {
        const auto stat = readProcessStat(pid);
        if (stat && test(*stat)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}
bool stopped(const ProcessStat& stat) { return stat.isStopped(); }
bool notStopped(const ProcessStat& stat) { return !stat.isStopped(); }

// Its command name holds the characters that end and start the name field.
TEST(ProcessStatTest, StateParentAndStartTimeOfAChildWhoseNameHoldsParentheses) {
    // The kernel writes the name between parentheses, as in "123 (a) b (c) d) S", so the fields
    // after it start behind the last closing one, not the first.
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_NAME, "a) b (c) d");
        // Keeps the child from ever running on into the test's own code.
        for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitForState(child, notStopped));
    const auto running = readProcessStat(child);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->parent, ::getpid());
    EXPECT_EQ(running->session, ::getsid(0));
    EXPECT_GT(running->startTime, 0u);
    EXPECT_FALSE(running->hasEnded());

    ::kill(child, SIGSTOP);
    EXPECT_TRUE(waitForState(child, stopped)) << "state T";
    // The start time stays the same through a stop, so together with the id it identifies one
    // process.
    EXPECT_EQ(readProcessStat(child)->startTime, running->startTime);
    ::kill(child, SIGCONT);
    EXPECT_TRUE(waitForState(child, notStopped));

    ::kill(child, SIGKILL);
    // Until waitpid the entry in /proc remains, so an ended process is still readable here and
    // unreadable two lines on.
    EXPECT_TRUE(waitForState(child, [](const ProcessStat& stat) { return stat.hasEnded(); })) << "a zombie";
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(readProcessStat(child));
    EXPECT_FALSE(readProcessStat(0));
}

// A program that supervises a child running the same program, as the
// extension does where nothing else supervises it: a copy of sh whose
// child (that copy again) loops. Only the child serves.
class StoppedServingProcessesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("lumeport-process-stat-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        program = folder / "prog";
        // A private copy, so no other shell on the machine runs this file.
        fs::copy_file("/bin/sh", program, fs::copy_options::overwrite_existing);
        const std::string inner = program.string() + " -c 'while :; do sleep 1; done'";
        // The "&" puts the inner shell in the background and "wait" keeps the outer one alive as
        // its parent.
        const std::string outer = inner + " & wait";
        supervisor = ::fork();
        if (supervisor == 0) {
            ::execl(program.c_str(), program.c_str(), "-c", outer.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The child appears only after two execs, so it is polled for, up to three seconds; child
        // stays -1 if it never comes.
        for (int i = 0; i < 300 && child <= 0; ++i) {
            std::this_thread::sleep_for(10ms);
            child = childRunningTheProgram();
        }
    }
    void TearDown() override {
        for (const pid_t pid : {child, supervisor}) {
            // An id of -1 must not reach kill, which would signal every process this user may
            // signal.
            if (pid <= 0) continue;
            ::kill(pid, SIGKILL);
            ::kill(pid, SIGCONT);
        }
        // Only the supervisor is a child of this process; the inner shell is not ours to wait for.
        if (supervisor > 0) ::waitpid(supervisor, nullptr, 0);
        fs::remove_all(folder);
    }

    pid_t childRunningTheProgram() const {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            // Skips entries such as "self", on which stoi would throw.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const auto stat = readProcessStat(std::stoi(name));
            std::error_code error;
            // A process may vanish between the listing and the reads, so both report failure
            // without throwing. The parent check leaves out the supervisor, which runs the same
            // file.
            if (stat && stat->parent == supervisor && fs::read_symlink(entry.path() / "exe", error) == program)
                return std::stoi(name);
        }
        return -1;
    }

    fs::path folder;
    fs::path program;
    pid_t supervisor = -1;
    pid_t child = -1;
};

// Follows all four combinations that matter: a supervisor with a child running the same program is
// not named even when stopped, and the child is named exactly while it is stopped.
TEST_F(StoppedServingProcessesTest, AStoppedSupervisorServesNothingItsStoppedChildIsNamed) {
    ASSERT_GT(child, 0) << "the supervised child did not start";
    EXPECT_EQ(stoppedServingProcesses(program), std::vector<int>{}) << "both run";

    ::kill(supervisor, SIGSTOP);
    ASSERT_TRUE(waitForState(supervisor, stopped));
    EXPECT_EQ(stoppedServingProcesses(program), std::vector<int>{}) << "its child still serves";

    ::kill(child, SIGSTOP);
    ASSERT_TRUE(waitForState(child, stopped));
    EXPECT_EQ(stoppedServingProcesses(program), std::vector<int>{child}) << "both stopped";

    ::kill(supervisor, SIGCONT);
    ASSERT_TRUE(waitForState(supervisor, notStopped));
    EXPECT_EQ(stoppedServingProcesses(program), std::vector<int>{child}) << "only the child stopped";
    EXPECT_EQ(stoppedServingProcesses(folder / "other"), std::vector<int>{}) << "another program";
}

} // namespace
} // namespace lumeport
