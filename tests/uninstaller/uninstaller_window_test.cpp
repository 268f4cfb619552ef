// The Qt window behind the flow, offscreen: what each state shows, the
// buttons reaching the controller, and a picture of every state
// (build/test-bundle/uninstaller-window/*.png) to look at.

#include "uninstaller/ui/uninstaller_window.h"

#include "app/settings/lp_app_groups.h"
#include "app/temporary_folder.h"
#include "common/bundle.h"
#include "platform/settings/json_file_settings_storage.h"
#include "support/fake_privilege_backend.h"
#include "support/fake_uninstaller_host.h"
#include "uninstaller/view_controller.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

// Fontconfig keeps caches for the life of the process, which the leak
// checker of sanitizer builds would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace lumeport {
namespace {

// The static inside builds the QApplication on the first call, and later calls return the same
// object. The argument count and array are static because QApplication refers to them for as long
// as it lives. The platform variable has to be set before the constructor runs, since that is
// where Qt picks its platform plugin; set later, it would not take effect.
QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "uninstaller_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *application;
}

class UninstallerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtApplication();
        // If this fails, the ASSERT below leaves SetUp and gtest skips the test body but still
        // calls TearDown, which therefore has to cope with a null window and controller.
        storage = JsonFileSettingsStorage::open(folder.path() / "group");
        ASSERT_TRUE(storage);
        // The lambda holds its own shared pointer under the same name, so the storage stays alive
        // until TearDown clears the provider.
        LPAppGroups::setStorageProvider([storage = storage] { return storage; });
        LPAuthorization::setBackend(backend);

        ViewControllerEnvironment environment;
        environment.application = application;
        environment.workspace = workspace;
        environment.runningApplications = std::make_shared<ScriptedRunningApplications>();
        environment.timers = timers;
        environment.mainQueue = mainQueue;
        // Real strings come from the bundle here, so the tests below compare the sentences a user
        // reads rather than their keys.
        environment.strings = LocalizedStrings::load(Bundle::current().resourcesPath(), "uninstaller-strings", {});
        // Every resource is reported as present, without looking at the disk: "uninstall" and "sh"
        // give "/bundle/uninstall.sh".
        environment.resources = [](const std::string& name, const std::string& type) {
            return std::optional<std::filesystem::path>("/bundle/" + name + "." + type);
        };
        environment.appExecutablePath = "/opt/test/corvane-lumeport/bin/corvane-lumeport";
        controller = ViewController::create(std::move(environment));
        window = std::make_unique<UninstallerWindow>();
        window->setController(controller);
        window->show();
        QApplication::processEvents();
    }
    // The window and the controller go first, while the backend and the storage provider they work
    // with are still set. Both hooks are static and outlive the fixture, so leaving them set would
    // carry this test's fakes into the next.
    void TearDown() override {
        window.reset();
        controller.reset();
        LPAuthorization::setBackend(nullptr);
        LPAppGroups::setStorageProvider(nullptr);
    }

    void applicationWrites(std::uint64_t status) {
        auto other = SharedDefaults::create(storage);
        other->setUnsignedInteger(kDeactivateStatusKey, status);
        ASSERT_TRUE(other->synchronize());
    }

    // Pending events are handled first so that the picture shows the state just reached. A failed
    // save is reported, but the test goes on.
    void save(const char* name) {
        QApplication::processEvents();
        const QString folder = QString::fromStdString((Bundle::current().path() / "uninstaller-window").string());
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(folder + "/" + name + ".png"));
    }

    // The comparison is exact: a slightly different red counts as not red.
    bool messageIsRed() const {
        return window->messageLabel()->palette().color(QPalette::WindowText) == QColor(215, 0, 21);
    }

    TemporaryFolder folder;
    std::shared_ptr<JsonFileSettingsStorage> storage;
    std::shared_ptr<FakePrivilegeBackend> backend = std::make_shared<FakePrivilegeBackend>();
    std::shared_ptr<FakeUninstallerApplication> application = std::make_shared<FakeUninstallerApplication>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<FakeOneShotTimers> timers = std::make_shared<FakeOneShotTimers>();
    std::shared_ptr<FakeMainQueue> mainQueue = std::make_shared<FakeMainQueue>();
    std::shared_ptr<ViewController> controller;
    std::unique_ptr<UninstallerWindow> window;
};

TEST_F(UninstallerWindowTest, ShowsEachStateOfASuccessfulUninstall) {
    EXPECT_EQ(window->windowTitle(), "Corvane Lumeport Uninstaller");
    EXPECT_EQ(window->shownState(), "confirm");
    EXPECT_TRUE(window->progressBar()->isHidden());
    EXPECT_EQ(window->okButton()->text(), "OK");
    EXPECT_EQ(window->cancelButton()->text(), "Cancel");
    EXPECT_FALSE(messageIsRed());
    save("1-confirm");

    window->okButton()->click();
    EXPECT_EQ(window->shownState(), "uninstalling");
    EXPECT_FALSE(window->progressBar()->isHidden());
    // Qt shows a moving bar without a percentage when minimum and maximum are both 0.
    EXPECT_EQ(window->progressBar()->maximum(), 0); // busy
    EXPECT_FALSE(window->okButton()->isEnabled());
    EXPECT_FALSE(window->cancelButton()->isEnabled());
    save("2-uninstalling");

    // The click has only queued the uninstall steps; the launch is recorded once they run here.
    mainQueue->runAll();
    ASSERT_EQ(workspace->opened.size(), 1u);
    // Taken before the write because the answer is posted from another thread. Read afterwards,
    // the count might already include the answer, and the wait for one more would run out.
    const std::size_t before = mainQueue->postCount();
    applicationWrites(3);
    ASSERT_TRUE(mainQueue->waitForPosts(before + 1));
    mainQueue->runAll();
    EXPECT_EQ(window->shownState(), "completed");
    EXPECT_EQ(window->messageLabel()->text(), "Corvane Lumeport has been uninstalled.");
    EXPECT_TRUE(window->cancelButton()->isHidden());
    EXPECT_TRUE(window->okButton()->isEnabled());
    EXPECT_EQ(window->progressBar()->maximum(), 1); // no longer busy
    save("3-completed");

    window->okButton()->click();
    EXPECT_EQ(application->terminateCount, 1);
}

TEST_F(UninstallerWindowTest, ShowsTheFailureInRed) {
    // Setting this after SetUp is early enough, because no session is created before OK is
    // pressed.
    backend->createStatus = 126;
    // No status is written in this test: the refusal ends the flow within the single run of the
    // queue.
    window->okButton()->click();
    mainQueue->runAll();
    EXPECT_EQ(window->shownState(), "failed");
    EXPECT_TRUE(messageIsRed());
    EXPECT_EQ(window->messageLabel()->text(), "Corvane Lumeport could not be uninstalled.");
    EXPECT_TRUE(window->cancelButton()->isHidden());
    save("4-failed");
}

TEST_F(UninstallerWindowTest, CancelQuits) {
    // Cancel acts at once, so the main queue is not run before the check.
    window->cancelButton()->click();
    EXPECT_EQ(application->terminateCount, 1);
    EXPECT_EQ(backend->sessionsCreated(), 0);
}

} // namespace
} // namespace lumeport
