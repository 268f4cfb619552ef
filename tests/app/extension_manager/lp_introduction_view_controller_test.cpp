/*
 * Checks the introduction window from its loading to the presses of its button. The manager opens
 * the window itself after an empty answer to its properties query, and the content controller then
 * works with the fixture's fake outlets. A press goes back to the manager, whose approval flag
 * decides between submitting the activation and opening a folder.
 */
#include "extension_manager_fixture.h"

#include "app/localized_text.h"

#include <gmock/gmock.h>

using namespace lumeport;
using Kind = ExtensionRequest::Kind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The window the manager opens when nothing is installed, with the fixture's
// fake outlets.
class IntroductionTest : public ExtensionManagerTest {
protected:
    void openWindow() {
        makeManager();
        tick();
        host->foundProperties({});
        ASSERT_TRUE(manager->introductionWindowController());
        // Forgets the properties query that led here, so later checks see only what the window
        // itself causes.
        host->clear();
    }
    // Valid only while the manager lives and holds the window controller, since this returns a
    // reference into it.
    LPIntroductionViewController& content() { return *manager->introductionWindowController()->contentViewController(); }
};

TEST_F(IntroductionTest, LoadingFillsTextPictureAndButtonTitle) {
    // Set before the window loads, because the picture is chosen during loading and its name
    // follows the run mode.
    LPUtility::setExtensionRunMode(ExtensionRunMode::process);
    openWindow();
    EXPECT_EQ(textField->text, localized("INTRODUCTION_MESSAGE"));
    EXPECT_NE(textField->text, "INTRODUCTION_MESSAGE");
    EXPECT_EQ(button->title, "Allow");
    ASSERT_TRUE(imageView->file);
    EXPECT_EQ(imageView->file->filename(), "Introduction_Process.png");
    EXPECT_TRUE(std::filesystem::is_regular_file(*imageView->file));
}

TEST_F(IntroductionTest, TheWindowComesToTheFrontHalfASecondAfterItAppears) {
    openWindow();
    EXPECT_EQ(introductionWindow->shows, 1);
    EXPECT_EQ(introductionWindow->activations, 0);
    // The delay is bracketed: nothing after 300 ms, and one activation by about 700 ms, past the
    // half second.
    loop.runUntil(RunLoop::Clock::now() + std::chrono::milliseconds(300));
    EXPECT_EQ(introductionWindow->activations, 0);
    loop.runUntil(RunLoop::Clock::now() + std::chrono::milliseconds(400));
    EXPECT_EQ(introductionWindow->activations, 1);
}

TEST_F(IntroductionTest, EachPressSubmitsTheActivationUntilTheExtensionAwaitsTheUser) {
    openWindow();
    content().btnAction(*button);
    content().btnAction(*button);
    ASSERT_EQ(count(Kind::activation), 2u);
    // Both presses submit the request object the manager prepared, not a new one.
    EXPECT_EQ(host->last(Kind::activation), manager->activateSystemExtensionRequest());
    EXPECT_THAT(workspace->opened, IsEmpty());

    // The extension now waits for the user: the same button opens the place
    // where the installed copy lives, each time it is pressed.
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    tick();
    // Not enabled but awaiting approval, which raises the flag that turns the button from
    // activating to opening the folder.
    host->foundProperties({installedExtension("1.2", "0", false, true)});
    ASSERT_TRUE(manager->isShowUserApprovalDialog());
    content().btnAction(*button);
    content().btnAction(*button);
    // Still the two activations from before the flag was raised.
    EXPECT_EQ(count(Kind::activation), 2u);
    EXPECT_THAT(workspace->opened,
                ElementsAre("file:///srv/data/corvane-lumeport/systemextensions/com.corvane.lumeport.camera-extension/",
                            "file:///srv/data/corvane-lumeport/systemextensions/com.corvane.lumeport.camera-extension/"));
}

TEST_F(IntroductionTest, APressAfterTheManagerIsGoneDoesNothing) {
    openWindow();
    // This copy keeps the window and its content alive after the manager is gone, so the press
    // reaches a controller without an owner.
    auto controller = manager->introductionWindowController();
    manager.reset();
    controller->contentViewController()->btnAction(*button);
    EXPECT_THAT(host->submitted(), IsEmpty());
}

TEST(LPIntroductionViewControllerDeathTest, AnUnconnectedOutletIsABuildDefect) {
    auto content = std::make_shared<LPIntroductionViewController>(std::weak_ptr<LPSystemExtensionManager>(), nullptr);
    auto text = std::make_shared<FakeTextField>();
    content->textField = text;
    // The death check runs the call in a child process. The picture and the button are both
    // unconnected, and the message names the picture.
    EXPECT_DEATH(content->viewDidLoad(), "introduction view outlet not connected: imgView");
}
