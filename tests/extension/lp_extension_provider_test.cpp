/*
 * Checks how the provider publishes its device and turns the host's connected clients into a
 * comma-separated list of process IDs on the source stream. The fixture tests drive a real
 * provider against the fixture's host, then read back the property notifications that host
 * recorded. A notification comes from a direct call, from the timer on the RunLoop, or from a
 * client change handled while that loop runs. A device the host refuses ends the process, so that
 * case runs as a death test.
 */
#include "extension/lp_extension_provider.h"

#include "extension_fixture.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

TEST(ClientListTextTest, JoinsProcessIdsInTheirOrder) {
    struct Case {
        std::vector<int> pids;
        const char* text;
    };
    // The order is that of the clients, neither sorted nor made unique: 4431, 812, 812 keeps both
    // entries of 812. No clients give an empty text.
    const Case cases[] = {{{}, ""}, {{812}, "812"}, {{812, 4431}, "812,4431"}, {{4431, 812, 812}, "4431,812,812"}};
    for (const auto& c : cases) {
        std::vector<ExtensionClient> clients;
        // The size before the push serves as client ID (0, 1, 2), so two entries with the same
        // process ID are still different clients.
        for (int pid : c.pids) clients.push_back({static_cast<std::uint64_t>(clients.size()), pid, ""});
        EXPECT_EQ(clientListText(clients), c.text);
    }
}

class LPExtensionProviderTest : public ::testing::Test {
protected:
    ExtensionFixture fixture;
    // Declared before the provider and so destroyed after it: the provider's timer lives on this
    // loop and must be able to leave it.
    RunLoop loop;
    std::shared_ptr<LPExtensionProvider> provider = LPExtensionProvider::create(loop, fixture.environment());
};

TEST_F(LPExtensionProviderTest, PublishesOneDeviceWithTwoStreamsAndSchedulesTheClientList) {
    const auto devices = fixture.host->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].localizedName, "Corvane Lumeport");
    EXPECT_EQ(devices[0].deviceID, DEVICE_UUID);
    EXPECT_EQ(fixture.host->streams().size(), 2u);
    EXPECT_EQ(loop.timerCount(), 1u);

    const auto properties = provider->providerProperties(provider->availableProperties());
    EXPECT_EQ(properties.name, "Corvane Lumeport");
    EXPECT_EQ(properties.manufacturer, "CORVANE CORPORATION");

    // This must drop the last reference; another owner would keep the provider, and with it the
    // timer, alive.
    provider.reset();
    EXPECT_EQ(loop.timerCount(), 0u) << "the timer goes with the provider";
}

TEST_F(LPExtensionProviderTest, ClientListGoesOutOnTheSourceStreamEverySecondChangedOrNot) {
    const std::string key(customSinkExtensionProperty);
    // The loop never runs in this test, so the four notifications come from the four direct calls
    // and none from the timer.
    provider->notifySinkStreamPropertiesChanged();
    fixture.host->connectClient(fixture.videoApp);
    fixture.host->connectClient(fixture.app);
    provider->notifySinkStreamPropertiesChanged();
    provider->notifySinkStreamPropertiesChanged();
    fixture.host->disconnectClient(fixture.videoApp);
    provider->notifySinkStreamPropertiesChanged();

    const auto notifications = fixture.host->propertyNotifications();
    ASSERT_EQ(notifications.size(), 4u);
    // Nobody connected, both clients, the same list sent again unchanged, then the list without
    // 812.
    const char* expected[] = {"", "812,4431", "812,4431", "4431"};
    for (std::size_t i = 0; i < notifications.size(); ++i) {
        EXPECT_EQ(notifications[i].streamID, STREAM_SOURCE_UUID);
        EXPECT_EQ(notifications[i].properties, (std::map<std::string, std::string>{{key, expected[i]}}));
    }
    EXPECT_EQ(
        provider->deviceSource()->streamSource()->streamProperties({StreamProperty::CustomClientList}).customClientList,
        "4431");
}

TEST_F(LPExtensionProviderTest, NotificationReappliesTheActiveFormatIndex) {
    StreamProperties stray;
    stray.activeFormatIndex = 1;
    provider->deviceSource()->streamSource()->setStreamProperties(stray);
    provider->notifySinkStreamPropertiesChanged();
    EXPECT_EQ(provider->deviceSource()->streamSource()->activeFormatIndex(), 0);
}

TEST_F(LPExtensionProviderTest, AClientThatComesOrLeavesIsPublishedBeforeTheNextTick) {
    const std::string key(customSinkExtensionProperty);
    fixture.host->connectClient(fixture.videoApp);
    // The loop runs between the two changes so that the connection is published while 812 is still
    // in the list.
    loop.runUntil(RunLoop::Clock::now() + std::chrono::milliseconds(200));
    fixture.host->disconnectClient(fixture.videoApp);
    loop.runUntil(RunLoop::Clock::now() + std::chrono::milliseconds(200));

    const auto notifications = fixture.host->propertyNotifications();
    ASSERT_EQ(notifications.size(), 2u);
    EXPECT_EQ(notifications[0].properties.at(key), "812");
    EXPECT_EQ(notifications[1].properties.at(key), "");
}

TEST_F(LPExtensionProviderTest, ClientListTimerFiresOnTheMainLoop) {
    // One interval plus a margin of 300 ms: enough for the first firing, and short of a second one
    // as long as the interval is longer than the margin.
    loop.runUntil(RunLoop::Clock::now() + LPExtensionProvider::kClientListInterval + std::chrono::milliseconds(300));
    EXPECT_EQ(fixture.host->propertyNotifications().size(), 1u);
}

TEST(LPExtensionProviderDeathTest, DeviceRefusedByTheHostEndsTheProcessWithItsReason) {
    ExtensionFixture fixture;
    // Set before create, which already adds the device to the host.
    fixture.host->addDeviceError = HostError{"cannot connect to PipeWire: No such file or directory"};
    RunLoop loop;
    EXPECT_DEATH(LPExtensionProvider::create(loop, fixture.environment()),
                 "Failed to add device: cannot connect to PipeWire: No such file or directory");
}

} // namespace
} // namespace lumeport
