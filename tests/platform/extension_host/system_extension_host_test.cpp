/*
 * Takes the host with its detached process runner through installing, replacing, restarting and
 * removing a copy, with shell scripts as the extension programs. Each test sends requests through
 * the fixture and compares the answer with the state on disk, the processes and the reported
 * properties. A state read before a step is kept, so that its pid and start time can tell
 * afterwards whether the same process still runs. Tests that kill a process wait until it is gone
 * before they ask the host again, because the host's answer depends on it.
 */
#include "host_fixture.h"

#include "platform/extension_host/detached_process_runner.h"
#include "platform/procfs/process_stat.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>

using namespace lumeport;
using namespace std::chrono_literals;
using ::testing::IsEmpty;

namespace {

// The start time guards against a pid that has since been given to another process.
bool alive(const InstalledCopyState& state) {
    auto started = DetachedProcessRunner::processStartTime(state.pid);
    return state.pid > 0 && started && *started == state.startTime;
}

// Waits for up to 200 times 10 ms, about two seconds. The last look decides, so a process that
// ends during the final sleep still counts as gone.
bool waitUntilGone(const InstalledCopyState& state) {
    for (int i = 0; i < 200 && alive(state); ++i) std::this_thread::sleep_for(10ms);
    return !alive(state);
}

// A program with a child, as a supervised extension is: on SIGTERM it
// ends its child, then itself.
const std::string kProgramWithChild = "#!/bin/sh\nsleep 600 &\ntrap 'kill $!; exit 0' TERM\nwait\n";

// Every process of the copy's session, once its child has started.
std::vector<int> copyProcesses(const InstalledCopyState& state) {
    // The children are found through the session they share with the copy's process, so their pids
    // need not be known.
    const auto leader = readProcessStat(static_cast<int>(state.pid));
    if (!leader) return {};
    std::vector<int> members;
    // The child starts a little later than its parent, hence the wait for two members. On a
    // time-out the shorter list is returned and the caller's size check fails.
    for (int i = 0; i < 200 && (members = processesOfSession(leader->session)).size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    return members;
}

// Stops each process (SIGSTOP) and waits until it shows.
bool stopAll(const std::vector<int>& pids) {
    // SIGSTOP cannot be caught or ignored, but kill() returns before the stop is visible, so the
    // state is polled. A process that has vanished does not count as stopped, and the result is
    // then false.
    for (const int pid : pids) ::kill(pid, SIGSTOP);
    for (int i = 0; i < 200; ++i) {
        const bool all = std::all_of(pids.begin(), pids.end(), [](int pid) {
            const auto stat = readProcessStat(pid);
            return stat && stat->isStopped();
        });
        if (all) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The processes still there (ended ones wait for their parent at most).
std::vector<int> leftOf(const std::vector<int>& pids) {
    std::vector<int> left;
    for (const int pid : pids) {
        const auto stat = readProcessStat(pid);
        // A process that has ended but was not yet collected by its parent still has an entry, so
        // finding an entry is not enough to call it left over.
        if (stat && !stat->hasEnded()) left.push_back(pid);
    }
    return left;
}

} // namespace

class DetachedHostTest : public ExtensionHostTest {
protected:
    void SetUp() override {
        // The base must run first: makeHost() copies the embedded and install paths that it sets.
        ExtensionHostTest::SetUp();
        makeHost(std::make_shared<DetachedProcessRunner>(200ms));
    }
};

TEST_F(DetachedHostTest, ActivationInstallsAndStartsTheCopyWhichPropertiesThenReport) {
    // With nothing installed, the properties request succeeds with an empty list and is not an
    // error.
    EXPECT_THAT(properties(), IsEmpty());

    EXPECT_EQ(activate(), "finished 0");
    EXPECT_TRUE(std::filesystem::is_regular_file(copyFolder() / "info.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(copyFolder() / "bin" / "fake-extension"));
    const auto state = copyState();
    EXPECT_TRUE(state.enabled);
    EXPECT_TRUE(alive(state)) << "the copy's program runs";

    const auto listed = properties();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bundleIdentifier, kHostTestIdentifier);
    EXPECT_EQ(listed[0].bundleShortVersion, "1.0");
    EXPECT_EQ(listed[0].bundleVersion, "1");
    EXPECT_TRUE(listed[0].isEnabled);
    EXPECT_FALSE(listed[0].isAwaitingUserApproval);
    EXPECT_FALSE(listed[0].isUninstalling);
    // Compared in resolved form, as the path to the temporary folder may contain symbolic links.
    EXPECT_EQ(listed[0].url, std::filesystem::weakly_canonical(copyFolder()));

    // Every answer arrived on the main queue's thread.
    for (const auto& event : delegate->events) EXPECT_EQ(event.thread, std::this_thread::get_id()) << event.what;
}

TEST_F(DetachedHostTest, ActivatingTheInstalledVersionAgainAsksNothingAndKeepsItsProcess) {
    ASSERT_EQ(activate(), "finished 0");
    const auto first = copyState();
    EXPECT_EQ(activate(), "finished 0");
    EXPECT_THAT(delegate->replacementQuestions, IsEmpty());
    // The same pid shows that the running program was left alone, not stopped and started again.
    EXPECT_EQ(copyState().pid, first.pid);
}

TEST_F(DetachedHostTest, AnotherVersionIsReplacedOnlyWhenTheDelegateSaysReplace) {
    ASSERT_EQ(activate(), "finished 0");
    const auto old = copyState();
    writeEmbedded("1.1", "4");

    delegate->replacementAnswer = ExtensionReplacementAction::cancel;
    // A refusal ends the request with error 11. The checks that follow make sure that it cost
    // nothing: the old copy still runs and still reports 1.0.
    EXPECT_EQ(activate(), "failed 11");
    ASSERT_EQ(delegate->replacementQuestions.size(), 1u);
    EXPECT_EQ(delegate->replacementQuestions[0].first.bundleShortVersion, "1.0");
    EXPECT_EQ(delegate->replacementQuestions[0].second.bundleShortVersion, "1.1");
    EXPECT_EQ(delegate->replacementQuestions[0].second.bundleVersion, "4");
    EXPECT_TRUE(alive(copyState())) << "a declined replacement leaves the copy running";
    EXPECT_EQ(properties().at(0).bundleShortVersion, "1.0");

    delegate->replacementAnswer = ExtensionReplacementAction::replace;
    EXPECT_EQ(activate(), "finished 0");
    // The refusal is not remembered: the second activation asks again, which makes two questions
    // in all.
    EXPECT_EQ(delegate->replacementQuestions.size(), 2u);
    EXPECT_TRUE(waitUntilGone(old)) << "the old copy's process was stopped";
    const auto now = copyState();
    EXPECT_TRUE(alive(now));
    EXPECT_NE(now.pid, old.pid);
    const auto listed = properties();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bundleShortVersion, "1.1");
    EXPECT_EQ(listed[0].bundleVersion, "4");
    EXPECT_TRUE(listed[0].isEnabled);
    // No staging or old folders are left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(installFolder)) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(DetachedHostTest, PropertiesStartAgainACopyWhoseProcessEnded) {
    ASSERT_EQ(activate(), "finished 0");
    const auto first = copyState();
    ::kill(static_cast<pid_t>(first.pid), SIGKILL);
    // Without this wait the host could still find the dying process and see no reason to start
    // another.
    ASSERT_TRUE(waitUntilGone(first));

    // No activation is sent here. Asking for the properties is itself what brings the copy back,
    // and the state read afterwards names the new process.
    const auto listed = properties();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].isEnabled);
    const auto again = copyState();
    EXPECT_TRUE(alive(again));
    EXPECT_NE(again.pid, first.pid);
}

TEST_F(DetachedHostTest, DeactivationStopsAndRemovesTheCopy) {
    ASSERT_EQ(activate(), "finished 0");
    const auto state = copyState();
    EXPECT_EQ(deactivate(), "finished 0");
    EXPECT_TRUE(waitUntilGone(state));
    EXPECT_FALSE(std::filesystem::exists(copyFolder()));
    EXPECT_THAT(properties(), IsEmpty());

    // Deactivating is not idempotent: a second request fails with code 4 instead of finishing
    // again.
    EXPECT_EQ(deactivate(), "failed 4") << "nothing left to deactivate";
}

// A stopped copy answers no SIGTERM: a restart kills every process of it
// and starts a new one; a deactivation continues them, so that they end.
TEST_F(DetachedHostTest, AStoppedCopyIsRestartedOrDeactivatedWithNothingLeftOfIt) {
    writeEmbedded("1.0", "1", kProgramWithChild);
    ASSERT_EQ(activate(), "finished 0");
    const auto first = copyState();
    // The pids are collected now because after the restart the state names only the new process,
    // and the old ones could no longer be looked up.
    const auto firstProcesses = copyProcesses(first);
    ASSERT_EQ(firstProcesses.size(), 2u) << "the program and its child";
    // Parent and child are both stopped, so neither can act on a SIGTERM and the script's trap
    // cannot end the child either.
    ASSERT_TRUE(stopAll(firstProcesses));

    EXPECT_EQ(submit(ExtensionRequest::restartRequest(kHostTestIdentifier)), "finished 0");
    EXPECT_THAT(leftOf(firstProcesses), IsEmpty()) << "killed, the stopped ones too";
    const auto again = copyState();
    EXPECT_TRUE(alive(again));
    EXPECT_NE(again.pid, first.pid);
    const auto againProcesses = copyProcesses(again);
    ASSERT_EQ(againProcesses.size(), 2u);
    // The new copy is stopped in the same way, so that deactivation meets the same condition as
    // the restart did.
    ASSERT_TRUE(stopAll(againProcesses));

    EXPECT_EQ(deactivate(), "finished 0");
    EXPECT_THAT(leftOf(againProcesses), IsEmpty()) << "continued, they ended on SIGTERM";
    EXPECT_EQ(submit(ExtensionRequest::restartRequest(kHostTestIdentifier)), "failed 4") << "nothing to restart";
}

TEST_F(DetachedHostTest, ACopyMarkedUninstallingIsReportedSoAndNotStartedAgain) {
    ASSERT_EQ(activate(), "finished 0");
    auto state = copyState();
    ::kill(static_cast<pid_t>(state.pid), SIGKILL);
    ASSERT_TRUE(waitUntilGone(state));
    // Only this flag is changed. The state keeps the dead pid, so a restart would show as a
    // different pid in the last check.
    state.uninstalling = true;
    std::string error;
    ASSERT_TRUE(InstalledExtensions(installFolder).writeState(copyFolder(), state, error));

    const auto listed = properties();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].isUninstalling);
    // The mark wins over the state's own enabled flag, which activation had set.
    EXPECT_FALSE(listed[0].isEnabled);
    EXPECT_EQ(copyState().pid, state.pid) << "not restarted";
}

TEST_F(DetachedHostTest, FailuresAnswerWithTheirErrorCodesAndLeaveNothingInstalled) {
    // One way to make an activation fail: what to break, the identifier to ask for, and the
    // expected code with a part of its message. Codes 1 and 9 each occur in two cases, so the
    // message is needed to tell those apart.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string identifier;
        long code;
        const char* description;
    };
    const std::vector<Case> cases = {
        {"no embedded extension", [&] { std::filesystem::remove_all(embedded); }, kHostTestIdentifier, 4,
         "holds no extension"},
        {"embedded without program", [&] { writeEmbedded("1.0", "1", std::nullopt); }, kHostTestIdentifier, 9,
         "has no program"},
        {"program ends at once", [&] { writeEmbedded("1.0", "1", kFailingProgram); }, kHostTestIdentifier, 1,
         "did not start"},
        {"install folder unwritable",
         [&] {
             // A plain file stands where the install folder belongs, so the folder cannot be
             // created. Unlike removed write permission, this also stops a test run as root. The
             // parent must exist for the file to be written.
             std::filesystem::create_directories(installFolder.parent_path());
             std::ofstream(installFolder) << "in the way";
         },
         kHostTestIdentifier, 1, "could not be installed"},
        {"identifier naming another folder", [] {}, "../elsewhere", 9, "cannot name an extension"},
        {"empty identifier", [] {}, "", 5, "names no extension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a good bundle and no install folder, so that only its own
        // prepare() causes the failure. The removal also clears the plain file that the unwritable
        // case leaves behind.
        writeEmbedded("1.0", "1");
        std::filesystem::remove_all(installFolder);
        c.prepare();
        // Errors add up over the test, and the check below expects exactly the one from this case.
        delegate->errors.clear();
        EXPECT_EQ(submit(ExtensionRequest::activationRequest(c.identifier)), "failed " + std::to_string(c.code));
        ASSERT_EQ(delegate->errors.size(), 1u);
        EXPECT_THAT(delegate->errors[0].localizedDescription, ::testing::HasSubstr(c.description));
        EXPECT_FALSE(std::filesystem::exists(copyFolder()));
    }
    std::filesystem::remove_all(installFolder);
}

TEST_F(DetachedHostTest, AnswersForARequestWhoseDelegateIsGoneAreDropped) {
    auto request = ExtensionRequest::propertiesRequest(kHostTestIdentifier);
    {
        // The block gives up the only reference held here, so the delegate is already gone when
        // the request is submitted.
        auto shortLived = std::make_shared<RecordingDelegate>();
        request->setDelegate(shortLived);
    }
    host->submitRequest(request);
    // Runs the loop directly for a fixed time. submit() would set the fixture's delegate on the
    // request and wait for an answer that is not expected here.
    loop.runUntil(RunLoop::Clock::now() + 200ms);
    EXPECT_THAT(delegate->events, IsEmpty());
}
