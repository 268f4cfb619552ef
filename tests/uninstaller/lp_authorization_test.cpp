/*
 * Exercises LPAuthorization's path from acquiring rights, through starting a command, to turning
 * its end into an answer, an exit code and a log line. Some tests run real processes through
 * PkexecPrivilegeBackend, others set the results in a fake backend. The backend is shared by the
 * whole program: it is installed before createAuthorization and reset to null at the end of a
 * test, so the next one does not inherit it. Messages are checked by capturing standard error
 * around the call under test.
 */
#include "uninstaller/lp_authorization.h"

#include "app/temporary_folder.h"
#include "platform/polkit/pkexec_privilege_backend.h"
#include "support/fake_privilege_backend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace lumeport {
namespace {

// Captures what the operations write to the system log (standard error).
class SystemLogCapture {
public:
    // GoogleTest allows one stderr capture at a time, so the capture starts with the object and
    // text() ends it. Call text() once, and before the next capture is created.
    SystemLogCapture() { ::testing::internal::CaptureStderr(); }
    std::string text() { return ::testing::internal::GetCapturedStderr(); }
};

// The temporary stream is destroyed at the end of its statement, so the file is written and closed
// before the path is returned. No execute permission is set; a test that starts the file directly
// adds it.
std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << body;
    return path;
}

// The real backend. These run as root (as in CI), where commands run
// directly; the polkit prompt itself needs a desktop session.
class PrivilegedExecutionTest : public ::testing::Test {
protected:
    // After a skip the test body is left out but TearDown still runs; auth is then empty, and
    // releasing an empty authorization does nothing.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "runs commands with administrator rights: needs root";
        LPAuthorization::setBackend(std::make_shared<PkexecPrivilegeBackend>());
        ASSERT_TRUE(LPAuthorization::createAuthorization(auth));
    }
    void TearDown() override {
        LPAuthorization::freeAuthorization(auth);
        LPAuthorization::setBackend(nullptr);
    }

    TemporaryFolder folder;
    AuthorizationRef auth;
};

// The exit status appears in parentheses in the log, here 3. The passing script prints to standard
// output, and the empty log shows that this output is not passed on as a message.
TEST_F(PrivilegedExecutionTest, ScriptExitStatusDecidesTheAnswer) {
    const auto failing = writeScript(folder.path() / "three.sh", "exit 3\n");
    const auto passing = writeScript(folder.path() / "zero.sh", "echo fine\nexit 0\n");

    SystemLogCapture failedLog;
    EXPECT_FALSE(LPAuthorization::executeScriptWithPrivileges(auth, failing));
    EXPECT_NE(failedLog.text().find("script execute failed. (3)"), std::string::npos);

    SystemLogCapture passedLog;
    EXPECT_TRUE(LPAuthorization::executeScriptWithPrivileges(auth, passing));
    EXPECT_EQ(passedLog.text(), "");
}

TEST_F(PrivilegedExecutionTest, CommandReportsItsExitCode) {
    std::int32_t ret = -1;
    ASSERT_TRUE(LPAuthorization::executeCommandWithPrivileges(auth, "/bin/sh", {"-c", "exit 42"}, ret));
    EXPECT_EQ(ret, 42);
}

TEST_F(PrivilegedExecutionTest, CommandThatCannotStartIsReportedAndLeavesTheExitCode) {
    // The 77 is a marker: when the command never starts there is no exit code, and the caller's
    // variable must keep its value.
    std::int32_t ret = 77;
    SystemLogCapture log;
    EXPECT_FALSE(LPAuthorization::executeCommandWithPrivileges(auth, "/nonexistent/command", {}, ret));
    EXPECT_NE(log.text().find("Failed to command. [status:2]"), std::string::npos);
    EXPECT_EQ(ret, 77);
}

TEST_F(PrivilegedExecutionTest, AScriptKilledBySignalHasFailed) {
    // $$ is the shell's own process id, so the script kills itself. The log gives the shell
    // convention of 128 plus the signal number: 128 + 9 = 137.
    const auto killed = writeScript(folder.path() / "killed.sh", "kill -KILL $$\n");
    SystemLogCapture log;
    EXPECT_FALSE(LPAuthorization::executeScriptWithPrivileges(auth, killed));
    EXPECT_NE(log.text().find("script execute failed. (137)"), std::string::npos);
}

// Far more than a pipe holds: without draining, the script would block.
TEST_F(PrivilegedExecutionTest, OutputIsDrainedSoALoudScriptStillEnds) {
    const auto loud = writeScript(folder.path() / "loud.sh", "head -c 4000000 /dev/zero\nexit 0\n");
    EXPECT_TRUE(LPAuthorization::executeScriptWithPrivileges(auth, loud));
}

// A program the script leaves behind that keeps writing must not keep us
// waiting once the script itself has ended; it ends on the closed pipe.
TEST_F(PrivilegedExecutionTest, EndsWhenTheScriptEndsEvenIfItsOutputStaysOpen) {
    // The background program inherits the script's output, so waiting for end of file on the pipe
    // would never finish; the end of the script itself has to decide.
    const auto leaves = writeScript(folder.path() / "leaves.sh", "yes &\nsleep 0.2\nexit 0\n");
    EXPECT_TRUE(LPAuthorization::executeScriptWithPrivileges(auth, leaves));
}

// The path is one argument of the vector: spaces, quotes and shell syntax
// in it reach the shell as the script's name, never as commands.
TEST_F(PrivilegedExecutionTest, ScriptPathIsNeverInterpretedByAShell) {
    const auto odd = folder.path() / "it's a $(touch marker) `true`; x.sh";
    // The script checks that $0 is exactly that name ('\'' is a quote).
    writeScript(odd, "[ \"$0\" = '" + std::string(folder.path()) +
                         "/it'\\''s a $(touch marker) `true`; x.sh' ] || exit 9\n");
    EXPECT_TRUE(LPAuthorization::executeScriptWithPrivileges(auth, odd));
    // The name is relative, so a command substitution run by a shell would have left the file in
    // the working directory.
    EXPECT_FALSE(std::filesystem::exists("marker"));
}

// The reference is emptied by the first release, which is what makes the second harmless; TearDown
// then releases it a third time.
TEST_F(PrivilegedExecutionTest, ReleasingTwiceDoesNothing) {
    ASSERT_TRUE(auth);
    LPAuthorization::freeAuthorization(auth);
    EXPECT_FALSE(auth);
    LPAuthorization::freeAuthorization(auth);
    EXPECT_FALSE(auth);
}

// Without root, commands go through pkexec, each argument its own entry.
TEST(PkexecBackendTest, RunsTheCommandThroughPkexecAsAnArgumentVector) {
    TemporaryFolder folder;
    const auto seen = folder.path() / "argv";
    // This pkexec writes each argument it receives on a line of its own and exits with 5, so both
    // the argument boundaries and the exit code can be checked.
    const auto pkexec =
        writeScript(folder.path() / "pkexec",
                    "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + seen.string() + "'; done\nexit 5\n");
    // The backend starts this file itself, not as an argument of a shell, so it needs execute
    // permission.
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);

    // The function returning false makes the backend act as if it were not root, so the test takes
    // the pkexec path under any user.
    PkexecPrivilegeBackend backend(pkexec.string(), [] { return false; });
    const SessionRequest request = backend.createSession();
    ASSERT_EQ(request.status, 0);
    ProcessStart start = request.session->start("/bin/sh", {"/path with space/uninstall.sh"});
    ASSERT_EQ(start.status, 0);
    ProcessPoll poll;
    do {
        // Each poll waits up to 50 milliseconds, and the loop ends on any state but Running, so a
        // failed wait ends it too.
        poll = start.process->poll(std::chrono::milliseconds(50));
    } while (poll.state == ProcessPoll::State::Running);
    EXPECT_EQ(poll.state, ProcessPoll::State::Exited);
    EXPECT_EQ(poll.value, 5);

    std::ifstream recorded(seen);
    std::string first, second, rest;
    std::getline(recorded, first);
    std::getline(recorded, second);
    EXPECT_EQ(first, "/bin/sh");
    EXPECT_EQ(second, "/path with space/uninstall.sh");
    // Exactly two lines may exist; had the path been split at its spaces, there would be more.
    EXPECT_FALSE(std::getline(recorded, rest));
}

TEST(PkexecBackendTest, MissingPkexecRefusesTheRights) {
    // A missing pkexec shows up when the rights are requested, before any command is started.
    LPAuthorization::setBackend(std::make_shared<PkexecPrivilegeBackend>("/nonexistent/pkexec", [] { return false; }));
    AuthorizationRef auth;
    SystemLogCapture log;
    EXPECT_FALSE(LPAuthorization::createAuthorization(auth));
    EXPECT_FALSE(auth);
    EXPECT_NE(log.text().find("Failed to acquire authority. [status:2]"), std::string::npos);
    LPAuthorization::setBackend(nullptr);
}

// A command whose end cannot be observed has not succeeded.
TEST(LPAuthorizationTest, WaitingThatFailsIsAFailureNotExitCodeZero) {
    auto backend = std::make_shared<FakePrivilegeBackend>();
    // The fake finds the outcome by the script path, so the direct command and
    // executeScriptWithPrivileges below meet the same failed wait. The 10 comes back as the errno
    // in the log.
    backend->outcomes["/script.sh"] = {ProcessPoll::State::WaitFailed, 10};
    LPAuthorization::setBackend(backend);
    AuthorizationRef auth;
    ASSERT_TRUE(LPAuthorization::createAuthorization(auth));

    std::int32_t ret = 99;
    SystemLogCapture commandLog;
    EXPECT_FALSE(LPAuthorization::executeCommandWithPrivileges(auth, "/bin/sh", {"/script.sh"}, ret));
    // The exit code variable stays at 99, so a caller cannot read a failed wait as a result of 0.
    EXPECT_EQ(ret, 99);
    EXPECT_NE(commandLog.text().find("Failed to wait for command. [errno:10]"), std::string::npos);

    SystemLogCapture scriptLog;
    EXPECT_FALSE(LPAuthorization::executeScriptWithPrivileges(auth, "/script.sh"));
    EXPECT_NE(scriptLog.text().find("command execute failed."), std::string::npos);
    LPAuthorization::setBackend(nullptr);
}

TEST(LPAuthorizationTest, RefusedRightsAndUnstartableCommandsAreLoggedWithTheirStatus) {
    auto backend = std::make_shared<FakePrivilegeBackend>();
    LPAuthorization::setBackend(backend);
    AuthorizationRef auth;

    // The test keeps its own pointer to the backend and changes the statuses between calls.
    backend->createStatus = 126;
    SystemLogCapture refusedLog;
    EXPECT_FALSE(LPAuthorization::createAuthorization(auth));
    EXPECT_FALSE(auth);
    EXPECT_NE(refusedLog.text().find("Failed to acquire authority. [status:126]"), std::string::npos);

    backend->createStatus = 0;
    ASSERT_TRUE(LPAuthorization::createAuthorization(auth));
    // Set only after the rights were granted, so the start is the step that fails.
    backend->startStatus = 13;
    SystemLogCapture startLog;
    EXPECT_FALSE(LPAuthorization::executeScriptWithPrivileges(auth, "/script.sh"));
    // The text is kept because reading ends the capture, and two messages are looked for: one from
    // starting the command, one from the script call around it.
    const std::string text = startLog.text();
    EXPECT_NE(text.find("Failed to command. [status:13]"), std::string::npos);
    EXPECT_NE(text.find("command execute failed."), std::string::npos);
    LPAuthorization::setBackend(nullptr);
}

} // namespace
} // namespace lumeport
