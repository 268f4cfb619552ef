/*
 * Checks how extensions are run as systemd user services, without touching the real systemd. A
 * fake command runner records each systemctl call as one line and returns the results a test has
 * chosen, while unit files are written to a temporary folder. The tests compare the exact order of
 * the calls, the text of the written unit and the problem that start() or restart() returns, where
 * no value means success. The last two call the quoting and template functions directly, since a
 * wrong character there changes what systemd runs.
 */
#include "app/temporary_folder.h"
#include "platform/extension_host/systemd_user_service_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lumeport;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Answers systemctl calls from a table and records them.
class FakeCommandRunner final : public CommandRunner {
public:
    // One entry per call, with the arguments joined by single spaces, so the expected calls read
    // like typed commands.
    std::vector<std::string> calls;
    // May be changed between two calls on the same runner. The fake looks at both flags each time
    // it is run.
    bool active = true;
    bool restartFails = false;

    CommandResult run(const std::vector<std::string>& argv) override {
        std::string line;
        for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
        calls.push_back(line);
        // Arguments 0 and 1 are "systemctl" and "--user", so the verb is at 2. For is-active it is
        // at 3, because "--quiet" stands before it. The size checks keep shorter calls from being
        // read past their end.
        if (argv.size() >= 3 && argv[2] == "restart" && restartFails) return {1, "Job failed."};
        // Status 3 is what systemctl itself gives for a unit that is not active.
        if (argv.size() >= 4 && argv[3] == "is-active") return {active ? 0 : 3, ""};
        return {0, ""};
    }
};

// A file that cannot be opened gives an empty text, so a missing unit shows up as failed content
// checks.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr const char* kId = "com.corvane.lumeport.camera-extension";

// The unit template the application bundle ships (the test bundle holds
// the resources of every program).
std::string shippedTemplate() {
    auto text = SystemdUserServiceRunner::unitTemplateOf(Bundle::current());
    // An ASSERT cannot be used in a function that returns a value. The test therefore goes on with
    // an empty template after this failure.
    EXPECT_TRUE(text) << "the test bundle holds no unit template";
    return text.value_or("");
}

} // namespace

TEST(SystemdUserServiceRunner, StartWritesTheUnitEnablesAndStartsIt) {
    TemporaryFolder folder;
    auto commands = std::make_shared<FakeCommandRunner>();
    // The test does not create the nested folder, so start() has to do that before it writes the
    // unit.
    SystemdUserServiceRunner runner(commands, folder.path() / "systemd" / "user", shippedTemplate(), 0ms);
    InstalledCopyState state;
    // The space in the path matters: unquoted, systemd would take "/home/a" as the program and the
    // rest as its arguments.
    EXPECT_EQ(runner.start(kId, "/home/a b/ext/bin/lumeport-camera-extension", state), std::nullopt);

    const auto unit = readFile(folder.path() / "systemd" / "user" / (std::string(kId) + ".service"));
    EXPECT_THAT(unit, HasSubstr("ExecStart=\"/home/a b/ext/bin/lumeport-camera-extension\"\n"));
    EXPECT_THAT(unit, HasSubstr("Restart=on-failure\n"));
    EXPECT_THAT(unit, HasSubstr("WantedBy=default.target\n"));
    EXPECT_THAT(unit, HasSubstr(std::string("activated ") + kId + ".\n"));
    // Template fields are enclosed in @ signs, so one that is left over means a field was not
    // filled in.
    EXPECT_THAT(unit, Not(HasSubstr("@")));
    // The order counts. The reload makes systemd read the new unit before it is enabled, restart
    // also replaces a service that is already running, and only then can is-active tell whether it
    // stayed up.
    EXPECT_THAT(commands->calls,
                ElementsAre("systemctl --user daemon-reload",
                            "systemctl --user enable com.corvane.lumeport.camera-extension.service",
                            "systemctl --user restart com.corvane.lumeport.camera-extension.service",
                            "systemctl --user --quiet is-active com.corvane.lumeport.camera-extension.service"));
}

TEST(SystemdUserServiceRunner, AServiceThatDoesNotStartOrStayUpIsAFailure) {
    TemporaryFolder folder;
    auto commands = std::make_shared<FakeCommandRunner>();
    SystemdUserServiceRunner runner(commands, folder.path(), shippedTemplate(), 0ms);
    InstalledCopyState state;
    commands->restartFails = true;
    auto problem = runner.start(kId, "/x/bin/p", state);
    ASSERT_TRUE(problem);
    // The output of the failed command is passed on in the message, as it is the only hint at the
    // cause.
    EXPECT_THAT(*problem, HasSubstr("did not start: Job failed."));

    commands->restartFails = false;
    // Now the restart command itself succeeds and only the later is-active check fails, which has
    // to give a different message.
    commands->active = false;
    problem = runner.start(kId, "/x/bin/p", state);
    ASSERT_TRUE(problem);
    EXPECT_THAT(*problem, HasSubstr("stopped right after it started"));
}

TEST(SystemdUserServiceRunner, StopDisablesTheServiceAndRemovesItsUnit) {
    TemporaryFolder folder;
    auto commands = std::make_shared<FakeCommandRunner>();
    SystemdUserServiceRunner runner(commands, folder.path(), shippedTemplate(), 0ms);
    InstalledCopyState state;
    ASSERT_EQ(runner.start(kId, "/x/bin/p", state), std::nullopt);
    // Drops the calls made by start(), so that only those of stop() are compared.
    commands->calls.clear();
    runner.stop(kId, state);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / (std::string(kId) + ".service")));
    // The service is disabled and stopped while its unit still exists. The reload comes last, so
    // that systemd forgets the file that was removed.
    EXPECT_THAT(commands->calls,
                ElementsAre("systemctl --user disable --now com.corvane.lumeport.camera-extension.service",
                            "systemctl --user daemon-reload"));
    EXPECT_FALSE(runner.needsSupervision()) << "systemd restarts a failed service itself";
}

// A stopped or stuck service would sit out the SIGTERM of a plain restart
// until its stop time-out: it is killed first.
TEST(SystemdUserServiceRunner, RestartKillsTheServiceThenStartsItAgain) {
    TemporaryFolder folder;
    auto commands = std::make_shared<FakeCommandRunner>();
    SystemdUserServiceRunner runner(commands, folder.path(), shippedTemplate(), 0ms);
    InstalledCopyState state;
    // Called without a start() before it. A restart neither reloads nor enables anything, it only
    // kills, starts and checks the service.
    EXPECT_EQ(runner.restart(kId, "/x/bin/p", state), std::nullopt);
    EXPECT_THAT(commands->calls,
                ElementsAre("systemctl --user kill --signal=SIGKILL com.corvane.lumeport.camera-extension.service",
                            "systemctl --user restart com.corvane.lumeport.camera-extension.service",
                            "systemctl --user --quiet is-active com.corvane.lumeport.camera-extension.service"));

    commands->restartFails = true;
    const auto problem = runner.restart(kId, "/x/bin/p", state);
    ASSERT_TRUE(problem);
    EXPECT_THAT(*problem, HasSubstr("did not start again: Job failed."));
}

TEST(SystemdUserServiceRunner, ExecPathsAreQuotedAgainstSystemdExpansion) {
    EXPECT_EQ(SystemdUserServiceRunner::quoteForExec("/opt/a b/p"), "\"/opt/a b/p\"");
    // systemd expands % and $ even inside quotes, so both are doubled, while a quote or backslash
    // gets a backslash in front. Thus 100% becomes 100%% and $HOME becomes $$HOME.
    EXPECT_EQ(SystemdUserServiceRunner::quoteForExec("/opt/100%/$HOME/\"q\"\\"), "\"/opt/100%%/$$HOME/\\\"q\\\"\\\\\"");
    // A line break stays inside the word instead of starting a unit line.
    EXPECT_EQ(SystemdUserServiceRunner::quoteForExec("/a\nExecStartPre=/x"), "\"/a\\nExecStartPre=/x\"");
}

TEST(SystemdUserServiceRunner, TheTemplateIsFilledInOnePass) {
    // Every field is replaced, and a value that looks like a field stays as it is.
    const std::string unit = SystemdUserServiceRunner::unitText(
        "# @EXTENSION_IDENTIFIER@\nExecStart=@EXTENSION_EXEC@\nX=@EXTENSION_IDENTIFIER@@OTHER@\n", "id.x",
        "/p/@EXTENSION_IDENTIFIER@");
    // The path contains the text of a field, and a second pass would turn it into id.x. In the
    // last line the first field uses up its closing @, so @OTHER@ remains and, being unknown, is
    // kept as it is.
    EXPECT_EQ(unit, "# id.x\nExecStart=\"/p/@EXTENSION_IDENTIFIER@\"\nX=id.x@OTHER@\n");
}
