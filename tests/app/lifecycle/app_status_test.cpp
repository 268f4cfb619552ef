#include "app/app_status.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

AppStatus streamingStatus() {
    AppStatus status;
    status.pid = 4242;
    status.version = "1.0.0";
    status.updated = 1700000000;
    status.camera = {"Y 8", "USB camera \"Y 8\" (04b0:0440) on 1-2", "established", "YMount1stGenLiveViewing",
                     "high temperature screen", "the camera refuses live view: HighTemperature"};
    status.streaming = true;
    status.clients = {{5150, "/usr/bin/firefox-esr"}, {6160, "unknown"}};
    status.framesPerSecond = 59.84;
    status.extensionVersion = "1.0.0";
    status.extensionRunner = "systemd user service";
    status.extensionReady = true;
    return status;
}

TEST(AppStatusTest, StatusFileKeepsEveryField) {
    const AppStatus written = streamingStatus();
    const auto read = appStatusFromJson(toJson(written));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(toJson(*read), toJson(written));
    EXPECT_EQ(read->clients.size(), 2u);
    EXPECT_EQ(read->camera.reason, written.camera.reason);
}

TEST(AppStatusTest, WhatIsNotAStatusFileIsRefused) {
    for (const char* text : {"", "{", "[]", "42", R"({"version": "1.0.0"})", R"({"pid": "many"})",
                             R"({"pid": 1, "clients": [{"program": "x"}]})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(appStatusFromJson(text).has_value());
    }
}

TEST(AppStatusTest, DescriptionSaysWhatShowsAndWhyOrThatNothingIsSent) {
    const std::string streaming = describeAppStatus(streamingStatus());
    EXPECT_EQ(streaming,
              "Corvane Lumeport 1.0.0 runs as pid 4242\n"
              "camera:        Y 8, USB camera \"Y 8\" (04b0:0440) on 1-2\n"
              "session:       established\n"
              "live view:     YMount1stGenLiveViewing\n"
              "screen:        high temperature screen, because the camera refuses live view: HighTemperature\n"
              "video clients: 5150 /usr/bin/firefox-esr\n"
              "               6160 unknown\n"
              "frames/second: 59.8\n"
              "extension:     1.0.0, run as systemd user service\n");

    AppStatus idle;
    idle.pid = 7;
    idle.version = "1.0.0";
    idle.extensionRunner = "detached process";
    const std::string text = describeAppStatus(idle);
    EXPECT_NE(text.find("camera:        none found\n"), std::string::npos) << text;
    EXPECT_NE(text.find("screen:        none sent"), std::string::npos) << text;
    EXPECT_NE(text.find("video clients: none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("extension:     not found, run as detached process (not ready)\n"), std::string::npos) << text;
}

} // namespace
} // namespace lumeport
