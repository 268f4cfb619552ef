// The chain heals by itself: on a PipeWire session of its own, with the
// application and the extension supervising themselves as in a session
// without systemd, the extension is killed, the application is killed,
// PipeWire with WirePlumber is restarted, and the extension is stopped
// (SIGSTOP of its supervisor and its child); after each, a video client
// opened afterwards, naming the virtual camera by its node name, gets live
// camera frames again.

#include "e2e/fault_injection.h"
#include "e2e/lumeport_chain.h"
#include "e2e/private_pipewire.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <vector>

namespace lumeport::e2e {
namespace {

using namespace std::chrono_literals;

// Generous: CI machines may have two cores for the whole test run.
constexpr auto kStartDeadline = 60s;
constexpr auto kRecoveryDeadline = 60s;

class FaultRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v pipewire wireplumber gst-launch-1.0 >/dev/null 2>&1") != 0) {
            if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE"))
                FAIL() << "pipewire, wireplumber or gst-launch-1.0 is missing";
            GTEST_SKIP() << "pipewire, wireplumber or gst-launch-1.0 is missing";
        }
        chain_.emplace(ChainPrograms{LUMEPORT_APP_EXECUTABLE, LUMEPORT_CAMERA_SIM_PATH}, /*supervised=*/true);
        ASSERT_FALSE(chain_->folder().empty()) << "no temporary folder";
        session_.emplace(chain_->folder());
        ASSERT_EQ(session_->start(), "");
    }

    void TearDown() override {
        if (HasFailure() && chain_) std::cerr << chain_->diagnostics();
        chain_.reset();
        session_.reset();
    }

    // The chain must outlive session_: it is destroyed first, and its
    // processes need the session on their way out.
    std::optional<PrivatePipeWire> session_;
    std::optional<LumeportChain> chain_;
};

TEST_F(FaultRecoveryTest, AfterEachFaultAClientOpenedAfterwardsGetsLiveCameraFramesAgain) {
    ASSERT_TRUE(chain_->startCamera("{}"));
    ASSERT_EQ(chain_->activateExtension(kStartDeadline), "");
    ASSERT_TRUE(chain_->startApplication());
    std::string failure;
    ASSERT_TRUE(timeToLiveFrames(*chain_, std::chrono::steady_clock::now(), kStartDeadline, failure))
        << "before any fault: " << failure;

    for (const Fault fault :
         {Fault::killExtension, Fault::killApplication, Fault::restartPipeWire, Fault::stopExtension}) {
        SCOPED_TRACE(faultName(fault));
        const pid_t extensionBefore = cameraPublisher();
        ASSERT_GT(extensionBefore, 0) << "no process publishes the virtual camera";
        const pid_t applicationBefore = chain_->applicationWorker();
        const std::vector<pid_t> extensionProcessesBefore = chain_->runningExtensions();
        const bool replacesExtension = fault == Fault::killExtension || fault == Fault::stopExtension;
        const auto faultAt = std::chrono::steady_clock::now();
        ASSERT_EQ(injectFault(fault, *chain_, *session_), "");

        VideoClient* client = nullptr;
        const auto took = timeToLiveFrames(*chain_, faultAt, kRecoveryDeadline, failure, &client,
                                           replacesExtension ? extensionBefore : -1);
        ASSERT_TRUE(took) << "no live frame within " << kRecoveryDeadline.count() << " s: " << failure;
        std::cerr << faultName(fault) << ": live camera frames again after " << took->count() << " ms\n";
        ClientFrame first;
        ASSERT_TRUE(waitForFrame(client->frames, showsTestPattern, 10s, &first));
        EXPECT_TRUE(waitForFrame(
            client->frames, [&](const ClientFrame& frame) { return differentLiveFrames(first, frame); }, 10s))
            << "the pictures are not live";

        EXPECT_TRUE(chain_->application().isRunning()) << "the application's supervisor gave up";
        const pid_t extensionAfter = cameraPublisher();
        const pid_t applicationAfter = chain_->applicationWorker();
        if (replacesExtension) {
            EXPECT_NE(extensionAfter, extensionBefore) << "a new extension process";
        }
        if (fault == Fault::stopExtension) {
            for (const pid_t pid : extensionProcessesBefore)
                EXPECT_FALSE(processIsAlive(pid)) << "the stopped process " << pid << " is left";
            EXPECT_EQ(stoppedAmong(chain_->runningExtensions()), std::vector<pid_t>{});
            EXPECT_EQ(applicationAfter, applicationBefore) << "the application did not have to start again";
        }
        if (fault == Fault::killApplication) {
            EXPECT_NE(applicationAfter, applicationBefore) << "a new application process";
            EXPECT_EQ(extensionAfter, extensionBefore) << "the extension was not disturbed";
        }
        chain_->stopClient(*client);
    }
}

} // namespace
} // namespace lumeport::e2e
