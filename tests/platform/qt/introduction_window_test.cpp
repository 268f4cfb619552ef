// The introduction window on the offscreen platform: what the manager shows
// when nothing is installed, grabbed to a PNG, and its button pressed.
#include "app/localized_text.h"
#include "app/lp_introduction_window_controller.h"
#include "app/lp_system_extension_manager.h"
#include "app/temporary_folder.h"
#include "platform/qt/qt_introduction_window.h"
#include "platform/qt/qt_main_queue.h"
#include "support/fake_extension_host.h"
#include "support/fake_introduction_views.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <fstream>

using namespace lumeport;
using Kind = ExtensionRequest::Kind;

namespace {

// Joins a real manager and a real Qt window to a fake extension host and workspace, so that a
// click can be followed to the request or the opened address it causes.
class IntroductionWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the manager is created and cleared after it is released in TearDown, so the
        // manager's use by the test lies within the queue's lifetime.
        setMainQueue(std::make_shared<QtMainQueue>());
        // The bundle the manager will find as its own. Its version 1.0 (0) is repeated by the last
        // test, which reports the same version as installed.
        const auto extension = folder.path() / "app" / "systemextensions" / "com.corvane.lumeport.camera-extension";
        std::filesystem::create_directories(extension);
        std::ofstream(extension / "info.json")
            << R"({"CFBundleIdentifier": "com.corvane.lumeport.camera-extension", "CFBundleShortVersionString": "1.0", "CFBundleVersion": "0"})";
        LPSystemExtensionManager::Dependencies deps;
        deps.host = host;
        deps.captureDevices = std::make_shared<FakeCaptureDeviceDiscovery>();
        // Captures the fixture, so the callback must not run after the fixture is gone. The window
        // gets the fake workspace, which records addresses where a real one would open them.
        deps.loadIntroductionWindow = [this](const std::shared_ptr<LPSystemExtensionManager>& owner) {
            return loadQtIntroductionWindow(owner, workspace);
        };
        // This and the callbacks for status and termination do nothing, so no dialog can block a
        // test and nothing can end the test process.
        deps.runModalAlert = [](const std::string&, const std::string&) {};
        deps.isConsoleUser = [] { return true; };
        deps.isDeactivate = [] { return false; };
        deps.setDeactivateStatus = [](DeactivateStatus) {};
        deps.terminate = [] {};
        deps.extensionBundle = [app = folder.path() / "app"] { return LPUtility::extensionBundle(app); };
        manager = LPSystemExtensionManager::create(std::move(deps));

        // Nothing installed: the manager opens the window.
        manager->monitor(LPThreadBase::TimerHandle{nullptr, 0});
        // The empty list is the answer that means nothing is installed. It has to come after
        // monitor and before the controller is fetched, because the window opens in response to
        // it.
        host->foundProperties({});
        controller = manager->introductionWindowController();
        // A fatal failure in SetUp skips the test body, so the tests can use controller and window
        // without checking them again. TearDown still runs.
        ASSERT_TRUE(controller);
        window = std::dynamic_pointer_cast<QtIntroductionWindow>(controller->window());
        ASSERT_TRUE(window);
        // Forgets what the set-up itself caused, so the tests count requests from zero.
        host->clear();
        QApplication::processEvents();
    }
    void TearDown() override {
        controller.reset();
        window.reset();
        manager.reset();
        setMainQueue(nullptr);
    }

    TemporaryFolder folder;
    std::shared_ptr<FakeExtensionHost> host = std::make_shared<FakeExtensionHost>();
    std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
    std::shared_ptr<LPSystemExtensionManager> manager;
    std::shared_ptr<LPIntroductionWindowController> controller;
    std::shared_ptr<QtIntroductionWindow> window;
};

} // namespace

TEST_F(IntroductionWindowTest, ShowsTheMessageThePictureAndTheButton) {
    QWidget* widget = window->widget();
    ASSERT_TRUE(widget->isVisible());
    // The labels are recognised by their content, so the test does not depend on object names or
    // on their order in the layout.
    const auto labels = widget->findChildren<QLabel*>();
    bool sawMessage = false;
    bool sawPicture = false;
    for (const QLabel* label : labels) {
        if (label->text().toStdString() == localized("INTRODUCTION_MESSAGE")) sawMessage = true;
        if (!label->pixmap().isNull() && label->pixmap().width() == 720) sawPicture = true;
    }
    EXPECT_TRUE(sawMessage);
    EXPECT_TRUE(sawPicture) << "the introduction picture is missing";
    EXPECT_EQ(window->pushButton()->text().toStdString(), "Allow");

    // Renders the widget into an image without needing a screen, which is why this works on the
    // offscreen platform. The sizes are lower bounds, leaving room for margins and fonts.
    const QImage grabbed = widget->grab().toImage();
    EXPECT_GE(grabbed.width(), 720);
    EXPECT_GE(grabbed.height(), 400);
    std::filesystem::create_directories(LUMEPORT_SCREENSHOT_DIR);
    const auto file = std::filesystem::path(LUMEPORT_SCREENSHOT_DIR) / "introduction-window.png";
    EXPECT_TRUE(grabbed.save(QString::fromStdString(file.string()), "PNG"));
}

TEST_F(IntroductionWindowTest, PressingTheButtonSubmitsTheActivation) {
    window->pushButton()->click();
    ASSERT_EQ(host->count(Kind::activation), 1u);
    EXPECT_EQ(host->last(Kind::activation), manager->activateSystemExtensionRequest());
    // A second press submits again: the button is neither disabled nor used up by the first. No
    // events are processed between click and check, so the request has to be made within the click
    // itself.
    window->pushButton()->click();
    EXPECT_EQ(host->count(Kind::activation), 2u);
    EXPECT_TRUE(workspace->opened.empty());
}

TEST_F(IntroductionWindowTest, OnceTheExtensionAwaitsTheUserTheButtonOpensItsFolder) {
    manager->monitor(LPThreadBase::TimerHandle{nullptr, 0});
    // The extension is now reported as found, in the bundle's own version. The same button must
    // then open one settings address and submit no activation.
    host->foundProperties({installedExtension("1.0", "0", false, true)});
    host->clear();
    window->pushButton()->click();
    EXPECT_EQ(host->count(Kind::activation), 0u);
    ASSERT_EQ(workspace->opened.size(), 1u);
    EXPECT_EQ(workspace->opened[0], LPUtility::systemPreferencesUrl("com.corvane.lumeport.camera-extension"));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Must come before the QApplication, which picks its platform plugin while being constructed.
    // A value already in the environment wins, so the tests can also be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
