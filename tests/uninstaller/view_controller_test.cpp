/*
 * Drives the uninstall flow from the confirm screen to its outcome and checks what is shown, run,
 * launched and ended. A test arranges its fakes, calls load() to build the controller, then
 * pressOkAndRunSteps() to reach the wait for the background application, and ends that wait with a
 * status write or by firing the timers. Work posted to the fake main queue stays there until the
 * test runs it, so the test decides the order of events. Two tables of cases cover the failures
 * before the wait and those after an answer.
 */
#include "uninstaller/view_controller.h"

#include "app/settings/lp_app_groups.h"
#include "app/settings/shared_defaults.h"
#include "app/temporary_folder.h"
#include "platform/settings/json_file_settings_storage.h"
#include "support/fake_privilege_backend.h"
#include "support/fake_uninstaller_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <thread>

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// The flow is given the executable and is expected to open the bundle, which is the same path
// without its last two parts, bin and corvane-lumeport.
const std::filesystem::path kAppExecutable = "/opt/test/corvane-lumeport/bin/corvane-lumeport";
const std::filesystem::path kAppBundle = "/opt/test/corvane-lumeport";
const std::string kUninstallScript = "/bundle/resources/uninstall.sh";
const std::string kRemoveScript = "/bundle/resources/remove.sh";

RunningApplication runningApp(int pid, std::filesystem::path executable, std::optional<std::filesystem::path> bundle) {
    RunningApplication app;
    app.processIdentifier = pid;
    app.executablePath = std::move(executable);
    app.bundlePath = std::move(bundle);
    return app;
}

// The last value stands for controls that do not add up to one of the other four states, so a
// half-updated window fails a comparison instead of passing for a real state.
enum class Screen {
    confirm,
    uninstalling,
    completed,
    failed,
    inconsistent
};

// Used in failure messages, where gtest would otherwise print a scoped enum only as a raw value.
const char* name(Screen screen) {
    switch (screen) {
        case Screen::confirm: return "confirm";
        case Screen::uninstalling: return "uninstalling";
        case Screen::completed: return "completed";
        case Screen::failed: return "failed";
        default: return "inconsistent";
    }
}

// The flow against fakes, with the shared settings in a real file in a
// temporary folder: the background application's side is a second defaults
// object on the same file, and changes reach the flow on the storage's own
// notification thread, as they do between the two processes.
class UninstallFlowTest : public ::testing::Test {
public:
    // For the tables of cases below.
    FakePrivilegeBackend& backendOf() { return *backend; }
    // The lookup made in load() reads this map at the time of each request, so a resource can be
    // dropped before or after loading.
    void dropResource(const std::string& file) { resources.erase(file); }
    // load() copies the path into the environment, so a call after it has no effect on the
    // controller.
    void setAppExecutable(std::filesystem::path path) { appExecutable = std::move(path); }
    FakeWorkspace& workspaceOf() { return *workspace; }

protected:
    void SetUp() override {
        storage = JsonFileSettingsStorage::open(folder.path() / "group");
        ASSERT_TRUE(storage);
        LPAppGroups::setStorageProvider([storage = storage] { return storage; });
        backgroundApplication = SharedDefaults::create(storage);
        LPAuthorization::setBackend(backend);
        // Only process 12 runs from the fixed location. The other two, one without a bundle and
        // one with a foreign bundle, are there to show that they are left alone.
        running->running = {runningApp(10, "/usr/bin/other", std::nullopt),
                            runningApp(11, "/elsewhere/x/bin/x", "/elsewhere/x"),
                            runningApp(12, kAppExecutable, kAppBundle)};
    }

    void TearDown() override {
        // The controller goes while the backend and the settings are still in place; the static
        // hooks are cleared afterwards so that the next test does not see them.
        controller.reset();
        LPAuthorization::setBackend(nullptr);
        LPAppGroups::setStorageProvider(nullptr);
    }

    // Builds the controller and takes it through the loading calls in the order a real window
    // makes them. No strings are put in the environment, so the controls show raw keys such as
    // CONFIRM_MESSAGE, which is what screen() compares with.
    void load() {
        ViewControllerEnvironment environment;
        environment.application = application;
        environment.workspace = workspace;
        environment.runningApplications = running;
        environment.timers = timers;
        environment.mainQueue = mainQueue;
        // The lookup refers to the fixture itself, which works because TearDown drops the
        // controller before the fixture's members are destroyed.
        environment.resources = [this](const std::string& name,
                                       const std::string& type) -> std::optional<std::filesystem::path> {
            auto found = resources.find(name + "." + type);
            if (found == resources.end()) return std::nullopt;
            return found->second;
        };
        environment.appExecutablePath = appExecutable;
        controller = ViewController::create(std::move(environment));
        // The controls have to be connected before viewDidLoad(), as the loading calls put the
        // confirm texts and the window title into them.
        controller->lblMessage = message;
        controller->progressIndicator = progress;
        controller->btnCancel = cancel;
        controller->btnOk = ok;
        controller->window = window;
        controller->viewDidLoad();
        controller->viewDidAppear();
    }

    // OK in the confirm state, then the delayed uninstall steps.
    void pressOkAndRunSteps() {
        // OK by itself only switches the screen and queues one block with a delay of 100 ms.
        // Comparing the whole list of delays also catches a second block queued by mistake.
        controller->actionOk();
        EXPECT_EQ(screen(), Screen::uninstalling);
        EXPECT_EQ(mainQueue->pendingDelays(), std::vector<std::chrono::milliseconds>{100ms});
        mainQueue->runAll();
    }

    void applicationWrites(std::uint64_t status) {
        // The write goes through the second defaults object, so the controller can learn of it
        // only through the shared storage.
        backgroundApplication->setUnsignedInteger(kDeactivateStatusKey, status);
        // A failed ASSERT in a helper leaves only the helper; the calling test carries on with its
        // next line.
        ASSERT_TRUE(backgroundApplication->synchronize());
    }

    // Waits for the flow's answer to a status change and runs it.
    void runAnswer(std::size_t expectedPosts) {
        // The answer is posted from the storage's notification thread, so running the queue
        // without waiting could find it empty. The argument is the total number of posts since the
        // fixture was built, not the number of new ones, which is why callers pass an earlier
        // count plus one.
        ASSERT_TRUE(mainQueue->waitForPosts(expectedPosts)) << "no answer reached the main queue";
        mainQueue->runAll();
    }

    // Works the state out from all the controls together. Completed and failed need both the right
    // text and the right colour, so the failure text in the standard colour comes out as
    // inconsistent.
    Screen screen() const {
        const bool confirm = progress->hidden && message->text == "CONFIRM_MESSAGE" && ok->enabled &&
                             ok->title == "OK" && cancel->enabled && !cancel->hidden && cancel->title == "CANCEL";
        const bool uninstalling = !progress->hidden && progress->animating &&
                                  message->text == "PRODUCT_NOW_UNINSTALLING" && !ok->enabled && !cancel->enabled;
        const bool finished = progress->hidden && !progress->animating && ok->enabled && cancel->hidden;
        if (confirm) return Screen::confirm;
        if (uninstalling) return Screen::uninstalling;
        if (finished && message->text == "UNINSTALLATION_WAS_COMPLETED" && message->color == TextColor::standard)
            return Screen::completed;
        if (finished && message->text == "UNINSTALLATION_WAS_FAILED" && message->color == TextColor::systemRed)
            return Screen::failed;
        return Screen::inconsistent;
    }

    // Lists the script paths in the order they were run, and checks on the way that each command
    // is /bin/sh with the script as its single argument.
    std::vector<std::string> scriptsRun() const {
        std::vector<std::string> scripts;
        for (const auto& command : backend->commands()) {
            EXPECT_EQ(command.command, "/bin/sh");
            EXPECT_EQ(command.arguments.size(), 1u);
            // An EXPECT does not stop the loop, so this guard keeps front() from being called on
            // an empty list.
            if (!command.arguments.empty()) scripts.push_back(command.arguments.front());
        }
        return scripts;
    }

    // Reads through a new defaults object, so the flag is taken from the shared storage and not
    // from the controller's own object.
    bool requestRaised() const { return SharedDefaults::create(storage)->isDeactivate(); }

    // After any outcome: rights released, no time-out pending, the
    // background application at the fixed location ended, window in front.
    void expectCleanedUp() {
        EXPECT_FALSE(backend->latestSessionAlive());
        EXPECT_EQ(timers->validCount(), 0u);
        // Comparing the whole list shows that the other processes were spared and that process 12
        // was ended once, not twice.
        EXPECT_EQ(running->forceTerminated, std::vector<int>{12});
        EXPECT_GE(application->activateCount, 1);
    }

    // Declared first and so destroyed last, after the storage whose file lies in it.
    TemporaryFolder folder;
    std::shared_ptr<JsonFileSettingsStorage> storage;
    std::shared_ptr<SharedDefaults> backgroundApplication;
    std::shared_ptr<FakePrivilegeBackend> backend = std::make_shared<FakePrivilegeBackend>();
    std::shared_ptr<FakeUninstallerApplication> application = std::make_shared<FakeUninstallerApplication>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<ScriptedRunningApplications> running = std::make_shared<ScriptedRunningApplications>();
    std::shared_ptr<FakeOneShotTimers> timers = std::make_shared<FakeOneShotTimers>();
    std::shared_ptr<FakeMainQueue> mainQueue = std::make_shared<FakeMainQueue>();
    std::map<std::string, std::filesystem::path> resources{{"uninstall.sh", kUninstallScript},
                                                           {"remove.sh", kRemoveScript}};
    std::filesystem::path appExecutable = kAppExecutable;

    std::shared_ptr<RecordingTextField> message = std::make_shared<RecordingTextField>();
    std::shared_ptr<RecordingProgressIndicator> progress = std::make_shared<RecordingProgressIndicator>();
    std::shared_ptr<RecordingButton> cancel = std::make_shared<RecordingButton>();
    std::shared_ptr<RecordingButton> ok = std::make_shared<RecordingButton>();
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::shared_ptr<ViewController> controller;
};

TEST_F(UninstallFlowTest, LoadsInTheConfirmStateAndCancelQuitsWithoutRunningAnything) {
    load();
    EXPECT_EQ(screen(), Screen::confirm) << name(screen());
    EXPECT_EQ(window->title, "CONFIRM_TITLE");

    // Cancel asks the application to quit but leaves the controller in place; running the queue
    // afterwards would bring out any uninstall step that had been queued.
    controller->actionCancel();
    EXPECT_EQ(application->terminateCount, 1);
    mainQueue->runAll();
    EXPECT_EQ(backend->sessionsCreated(), 0);
    EXPECT_TRUE(workspace->opened.empty());
}

TEST_F(UninstallFlowTest, SuccessfulUninstallRunsBothScriptsAroundTheHandshake) {
    load();
    pressOkAndRunSteps();

    // The uninstall script ran, the request is up, the application was
    // launched from its bundle and the 60-second wait began.
    EXPECT_EQ(scriptsRun(), std::vector<std::string>{kUninstallScript});
    EXPECT_TRUE(requestRaised());
    EXPECT_EQ(workspace->opened, std::vector<std::filesystem::path>{kAppBundle});
    ASSERT_EQ(timers->validCount(), 1u);
    EXPECT_DOUBLE_EQ(timers->timers.back()->interval.count(), 60.0);
    EXPECT_EQ(screen(), Screen::uninstalling);

    // launched, deactivating and an unassigned value post nothing: the
    // single answer that arrives is the one for success.
    const std::size_t before = mainQueue->postCount();
    // Every value goes through its own synchronize, so the flow is given the chance to react to 1,
    // 2 and 7 before 3 is written.
    for (std::uint64_t status : {1u, 2u, 7u, 3u}) applicationWrites(status);
    runAnswer(before + 1);
    // The wait above is met by one post or more; this line rules out a second one.
    EXPECT_EQ(mainQueue->postCount(), before + 1);

    EXPECT_EQ(screen(), Screen::completed) << name(screen());
    // The order matters here: the removal script may run only after the application has reported
    // success.
    EXPECT_EQ(scriptsRun(), (std::vector<std::string>{kUninstallScript, kRemoveScript}));
    expectCleanedUp();

    // A second OK quits.
    EXPECT_EQ(application->terminateCount, 0);
    controller->actionOk();
    EXPECT_EQ(application->terminateCount, 1);
}

TEST_F(UninstallFlowTest, StatusesStillArrivingAfterTheOutcomeChangeNothing) {
    load();
    pressOkAndRunSteps();
    applicationWrites(4);
    // The delayed uninstall steps were the first post, so the answer to status 4 is the second.
    runAnswer(2);
    ASSERT_EQ(screen(), Screen::failed);

    // The observation has ended: a later success runs no removal script.
    const std::size_t before = mainQueue->postCount();
    applicationWrites(3);
    // There is nothing to wait for when no post is expected, so the pause gives the notification
    // thread time to bring one before the counts are compared.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mainQueue->postCount(), before);
    EXPECT_EQ(scriptsRun(), std::vector<std::string>{kUninstallScript});
}

// One way for the flow to fail before the application can answer. The arrange function runs before
// load(), so it can still change the executable path.
struct StepFailure {
    const char* name;
    std::function<void(UninstallFlowTest&)> arrange;
    std::vector<std::string> scripts; // scripts expected to have run
    // True when a launch was attempted, even if the workspace turned it down.
    bool launched;
    // Whether the deactivate request is still set at the end, which is expected only when the
    // launch itself is refused.
    bool requestLeftRaised;
};

// Found by gtest when it prints the parameter; without it a failure would show the bytes of the
// struct.
void PrintTo(const StepFailure& failure, std::ostream* out) { *out << failure.name; }

// The arrange functions get the fixture as a plain UninstallFlowTest from outside the class, so
// they can reach only its public accessors.
class UninstallStepFailureTest : public UninstallFlowTest, public ::testing::WithParamInterface<StepFailure> {};

// No status is written and no timer is fired: each case has to reach the failed screen within
// pressOkAndRunSteps().
TEST_P(UninstallStepFailureTest, EndsInTheFailedState) {
    GetParam().arrange(*this);
    load();
    pressOkAndRunSteps();

    EXPECT_EQ(screen(), Screen::failed) << name(screen());
    EXPECT_EQ(scriptsRun(), GetParam().scripts);
    // The fake workspace records a refused launch as well, so the LaunchRefused case expects one
    // entry here.
    EXPECT_EQ(workspace->opened.size(), GetParam().launched ? 1u : 0u);
    EXPECT_EQ(requestRaised(), GetParam().requestLeftRaised);
    EXPECT_FALSE(backend->latestSessionAlive());
    EXPECT_EQ(timers->validCount(), 0u);
    EXPECT_GE(application->activateCount, 1);

    // OK now quits.
    controller->actionOk();
    EXPECT_EQ(application->terminateCount, 1);
}

// The rows follow the flow step by step. Without rights or without the script, nothing has run; a
// script that fails is listed but nothing is launched. The NoApplicationPath row uses an
// executable outside a bin folder, which gives no bundle to open although the script has already
// run.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, UninstallStepFailureTest,
    ::testing::Values(
        StepFailure{"AuthorizationRefused", [](auto& t) { t.backendOf().createStatus = 126; }, {}, false, false},
        StepFailure{"UninstallScriptMissing", [](auto& t) { t.dropResource("uninstall.sh"); }, {}, false, false},
        StepFailure{"UninstallScriptFails",
                    [](auto& t) {
                        // The script starts and exits with 1, so it still belongs in the list of
                        // scripts run.
                        t.backendOf().outcomes[kUninstallScript] = {ProcessPoll::State::Exited, 1};
                    },
                    {kUninstallScript},
                    false,
                    false},
        StepFailure{"UninstallScriptKilled",
                    [](auto& t) {
                        // Ending by a signal is a state of its own: 9 is the signal here, not an
                        // exit code, and it has to count as a failure too.
                        t.backendOf().outcomes[kUninstallScript] = {ProcessPoll::State::Signalled, 9};
                    },
                    {kUninstallScript},
                    false,
                    false},
        StepFailure{"NoApplicationPath",
                    [](auto& t) { t.setAppExecutable("/opt/test/corvane-lumeport/corvane-lumeport"); },
                    {kUninstallScript},
                    false,
                    false},
        StepFailure{"LaunchRefused", [](auto& t) { t.workspaceOf().accept = false; }, {kUninstallScript}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One way for the flow to fail after the launch: the arranged fault, the final status the
// application writes and the scripts that should have run by then.
struct AnswerFailure {
    const char* name;
    std::function<void(UninstallFlowTest&)> arrange;
    std::uint64_t status;
    std::vector<std::string> scripts;
};

void PrintTo(const AnswerFailure& failure, std::ostream* out) { *out << failure.name; }

class UninstallAnswerFailureTest : public UninstallFlowTest, public ::testing::WithParamInterface<AnswerFailure> {};

// Statuses 1 and 2 come first, as in a normal run, and must not end the wait; the one post awaited
// belongs to the final status.
TEST_P(UninstallAnswerFailureTest, EndsInTheFailedState) {
    GetParam().arrange(*this);
    load();
    pressOkAndRunSteps();
    const std::size_t before = mainQueue->postCount();
    applicationWrites(1);
    applicationWrites(2);
    applicationWrites(GetParam().status);
    runAnswer(before + 1);

    EXPECT_EQ(screen(), Screen::failed) << name(screen());
    EXPECT_EQ(scriptsRun(), GetParam().scripts);
    expectCleanedUp();
}

// Status 4 is the application's own failure, so the removal script is not started. With status 3
// the application has succeeded and the failure comes from the removal script, which is either not
// found, and so not listed, or listed and ended with exit code 2.
INSTANTIATE_TEST_SUITE_P(
    EveryAnswer, UninstallAnswerFailureTest,
    ::testing::Values(AnswerFailure{"ApplicationReportsFailure", [](auto&) {}, 4, {kUninstallScript}},
                      AnswerFailure{
                          "RemoveScriptMissing", [](auto& t) { t.dropResource("remove.sh"); }, 3, {kUninstallScript}},
                      AnswerFailure{"RemoveScriptFails",
                                    [](auto& t) {
                                        t.backendOf().outcomes[kRemoveScript] = {ProcessPoll::State::Exited, 2};
                                    },
                                    3,
                                    {kUninstallScript, kRemoveScript}}),
    [](const auto& info) { return std::string(info.param.name); });

// Status 1 says only that the application has started, so it does not count as an answer and the
// time-out still applies.
TEST_F(UninstallFlowTest, NoAnswerWithinTheTimeOutFailsAndEndsTheApplication) {
    load();
    pressOkAndRunSteps();
    applicationWrites(1);

    // Firing the timers by hand stands in for the 60 seconds; the failure shows once the main
    // queue has run as well.
    timers->fireAll();
    mainQueue->runAll();
    EXPECT_EQ(screen(), Screen::failed) << name(screen());
    EXPECT_EQ(scriptsRun(), std::vector<std::string>{kUninstallScript});
    expectCleanedUp();
}

// Holds the removal script open with a condition variable so that the time-out is certain to fall
// while it is running, then lets it finish.
TEST_F(UninstallFlowTest, TimeOutDuringTheRemovalScriptKeepsTheRightsUntilTheScriptEnds) {
    std::mutex mutex;
    std::condition_variable changed;
    bool removalRunning = false;
    bool releaseRemoval = false;
    backend->whileRunning = [&](const FakePrivilegeBackend::Command& command) {
        // The uninstall script has to pass straight through: it runs within pressOkAndRunSteps(),
        // before the test gets the chance to release anything.
        if (command.arguments.front() != kRemoveScript) return;
        std::unique_lock lock(mutex);
        removalRunning = true;
        changed.notify_all();
        changed.wait(lock, [&] { return releaseRemoval; });
    };
    load();
    pressOkAndRunSteps();
    const std::size_t before = mainQueue->postCount();
    applicationWrites(3);
    {
        std::unique_lock lock(mutex);
        // The predicate covers the case where the script started, and sent its notification,
        // before this wait began.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return removalRunning; }));
    }

    // The time-out shows the failure and drops the controller's rights, but
    // the running script still holds them.
    timers->fireAll();
    mainQueue->runAll();
    EXPECT_EQ(screen(), Screen::failed);
    EXPECT_TRUE(backend->latestSessionAlive());

    {
        std::lock_guard lock(mutex);
        releaseRemoval = true;
        changed.notify_all();
    }
    // Two posts are expected in all since the count was taken: one from the time-out and one from
    // the end of the script.
    runAnswer(before + 2);
    // The late success replaces the failure already on screen, because the removal did finish.
    EXPECT_EQ(screen(), Screen::completed) << name(screen());
    EXPECT_FALSE(backend->latestSessionAlive());
}

TEST_F(UninstallFlowTest, WorkArrivingAfterTheControllerIsGoneDoesNothing) {
    load();
    controller->actionOk();
    std::weak_ptr<ViewController> weak = controller;
    controller.reset();
    // Shows that the queued block does not keep the controller alive; if it did, the uninstall
    // would go ahead without a window.
    EXPECT_TRUE(weak.expired());
    mainQueue->runAll(); // the delayed uninstall steps
    EXPECT_EQ(backend->sessionsCreated(), 0);
    EXPECT_TRUE(scriptsRun().empty());
}

// Drops the controller during the wait for the application, when both the timer and the settings
// observation have been set up.
TEST_F(UninstallFlowTest, TimeOutAfterTheControllerIsGoneDoesNothing) {
    load();
    pressOkAndRunSteps();
    controller.reset();
    timers->fireAll();
    mainQueue->runAll();
    // The recording controls belong to the fixture, so they can still be read and must show the
    // last state the controller left.
    EXPECT_EQ(screen(), Screen::uninstalling);
    EXPECT_TRUE(running->forceTerminated.empty());
}

} // namespace
} // namespace lumeport
