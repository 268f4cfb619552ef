/*
 * Covers the way an AppStatus becomes JSON, is read back, and is turned into the text a user sees,
 * together with the advice on adding the V4L2 device. Several tests start from one filled status,
 * change a few fields and look for exact lines in the description. The reader fills in fields that
 * are absent but refuses a file without a usable pid. Expected texts are spelled out with their
 * spacing, so a change in wording or column width has to be made here too.
 */
#include "app/app_status.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

// The values return word for word in the texts expected below, so changing one means changing
// those as well. Impostors and the figures for frames not taken keep their defaults, which is why
// this status gives no warning.
AppStatus streamingStatus() {
    AppStatus status;
    status.pid = 4242;
    status.version = "1.0.0";
    status.updated = 1700000000;
    // The order of these strings matters: name, connection, session, live view, screen and the
    // reason for the screen. The description joins the first two on its camera line and the last
    // two with "because".
    status.camera = {"Y 8",
                     "USB camera \"Y 8\" (04b0:0440) on 1-2",
                     "established",
                     "YMount1stGenLiveViewing",
                     "high temperature screen",
                     "the camera refuses live view: HighTemperature"};
    status.streaming = true;
    // The first two clients leave out the V4L2 flag, which then is false; the third sets it and
    // gets "(V4L2)" after its program.
    status.clients = {{5150, "/usr/bin/firefox-esr"}, {6160, "unknown"}, {7170, "/usr/bin/ffmpeg", true}};
    // Printed with one decimal, so 59.84 shows as 59.8.
    status.framesPerSecond = 59.84;
    status.extensionVersion = "1.0.0";
    status.extensionRunner = "systemd user service";
    status.extensionReady = true;
    status.v4l2Device = "/dev/video9";
    // In order: the setup found, the kernel release, the version of the loaded module and whether
    // Secure Boot is on. With a device path set, the description prints that path and none of
    // these.
    status.v4l2 = {V4l2DeviceSetup::devicePresent, "6.1.0-18-amd64", "0.12.7", true};
    return status;
}

TEST(AppStatusTest, StatusFileKeepsEveryField) {
    const AppStatus written = streamingStatus();
    const auto read = appStatusFromJson(toJson(written));
    ASSERT_TRUE(read.has_value());
    // Comparing the JSON covers what toJson writes, but a field it left out would be absent on
    // both sides and go unnoticed. The direct checks below catch that for the fields they name.
    EXPECT_EQ(toJson(*read), toJson(written));
    ASSERT_EQ(read->clients.size(), 3u);
    EXPECT_TRUE(read->clients[2].v4l2);
    EXPECT_FALSE(read->clients[0].v4l2);
    EXPECT_EQ(read->camera.reason, written.camera.reason);
    EXPECT_EQ(read->v4l2.setup, V4l2DeviceSetup::devicePresent);
    EXPECT_EQ(read->v4l2Device, "/dev/video9");
    // A status file of a version without the V4L2 device still reads.
    const auto older = appStatusFromJson(R"({"pid": 3, "clients": [{"pid": 4, "program": "x"}]})");
    ASSERT_TRUE(older.has_value());
    EXPECT_FALSE(older->clients.at(0).v4l2);
    // Absent fields take their defaults: no V4L2 flag on the client and an unknown setup, not a
    // refusal of the file.
    EXPECT_EQ(older->v4l2.setup, V4l2DeviceSetup::unknown);
}

// Each node carries its number, pid, program, name and description. An owner that is not known is
// given as pid 0 and "unknown", and an empty description still prints as (""). The expected text
// runs across the lines, so it also fixes their place right after the device and their order.
TEST(AppStatusTest, EveryNodePosingAsTheCameraIsKeptAndNamedOnALineOfItsOwn) {
    AppStatus status = streamingStatus();
    status.impostors = {{57, 8123, "/usr/bin/gst-launch-1.0", "corvane-lumeport-source", "Corvane Lumeport"},
                        {61, 0, "unknown", "corvane-lumeport-cam", ""}};
    const auto read = appStatusFromJson(toJson(status));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->impostors, status.impostors);
    const std::string text = describeAppStatus(status);
    EXPECT_NE(text.find("V4L2 device:   /dev/video9\n"
                        "impostor:      node 57 \"corvane-lumeport-source\" (\"Corvane Lumeport\") of pid 8123 "
                        "/usr/bin/gst-launch-1.0 poses as the virtual camera; kept away from its clients\n"
                        "impostor:      node 61 \"corvane-lumeport-cam\" (\"\") of pid 0 unknown poses"),
              std::string::npos)
        << text;

    // What the extension publishes is read as far as it makes sense.
    EXPECT_EQ(impostorNodesFromJson(R"([{"node": 5, "pid": 9, "name": 3}, {"pid": 4}, {"node": -1}, 7])"),
              (std::vector<ImpostorNode>{{5, 9, "", "", ""}}));
    // Of the four entries above only the first is kept, and its name 3 becomes empty because it is
    // not a string. An entry with no node, with node -1 or that is no object is dropped. Text that
    // is broken or holds no list gives an empty list, not an error.
    for (const char* text : {"", "{}", "[", "null"}) EXPECT_TRUE(impostorNodesFromJson(text).empty()) << text;
}

// A numeric pid is the least a status needs: "{}" style objects without one, or with "many", are
// refused. A client without a pid spoils the whole file, whereas a bad impostor entry is merely
// dropped.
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
              "               7170 /usr/bin/ffmpeg (V4L2)\n"
              "frames/second: 59.8\n"
              "extension:     1.0.0, run as systemd user service\n"
              "V4L2 device:   /dev/video9\n");

    // Only the pid, version and runner are set, so the other lines show their wording for nothing
    // found. An empty extension version reads as "not found", and "(not ready)" follows from the
    // flag left false.
    AppStatus idle;
    idle.pid = 7;
    idle.version = "1.0.0";
    idle.extensionRunner = "detached process";
    const std::string text = describeAppStatus(idle);
    EXPECT_NE(text.find("camera:        none found\n"), std::string::npos) << text;
    EXPECT_NE(text.find("screen:        none sent"), std::string::npos) << text;
    EXPECT_NE(text.find("video clients: none\n"), std::string::npos) << text;
    EXPECT_NE(text.find("extension:     not found, run as detached process (not ready)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("V4L2 device:   none\n"), std::string::npos) << text;
}

// An extension that takes no frames: the line under the screen says the
// clients get none, for how long, and what the application does about it;
// the status file keeps both figures.
TEST(AppStatusTest, AnExtensionTakingNoFramesIsWarnedAboutUnderTheScreen) {
    AppStatus status = streamingStatus();
    status.extensionRestartAfterSeconds = 10;
    // A restart limit alone brings no warning; it takes a time without frames as well.
    EXPECT_EQ(describeAppStatus(status).find("warning:"), std::string::npos) << "it takes them";
    struct Case {
        double seconds;
        bool stopped;
        std::string says;
    };
    // Seconds are cut, not rounded: 4.6 shows as 4. Below the limit of 10 the text announces the
    // restart, and from 10.2 on it says the restart is under way. When the process is not stopped,
    // no restart is mentioned, even at 12 seconds.
    const Case cases[] = {
        {4.6, true, "4 s (its process is stopped); the application restarts it at 10 s\n"},
        {10.2, true, "10 s (its process is stopped); the application is restarting it\n"},
        {12.0, false, "12 s (the link to it does not run)\n"},
    };
    for (const auto& [seconds, stopped, says] : cases) {
        SCOPED_TRACE(says);
        status.framesNotTakenSeconds = seconds;
        status.extensionStopped = stopped;
        const auto read = appStatusFromJson(toJson(status));
        ASSERT_TRUE(read.has_value());
        EXPECT_DOUBLE_EQ(read->framesNotTakenSeconds, seconds);
        EXPECT_EQ(read->extensionStopped, stopped);
        // The text is made from the copy that was read back, so the figures in it have passed
        // through the JSON.
        const std::string text = describeAppStatus(*read);
        // The search begins with the end of the screen line, which pins the warning directly below
        // it.
        EXPECT_NE(text.find("HighTemperature\nwarning:       frames are not reaching the video clients: the camera "
                            "extension has taken none for " +
                            says),
                  std::string::npos)
            << text;
    }
}

// Without the device, --status says what is missing and the commands that
// add it, in the order they are typed.
TEST(AppStatusTest, WithoutTheV4l2DeviceTheDescriptionSaysHowToAddIt) {
    struct Case {
        const char* label;
        V4l2DeviceCheck check;
        std::string lines;
    };
    const std::string start = "sudo systemctl start corvane-lumeport-v4l2loopback.service";
    // The steps depend on the setup, on Secure Boot and on the module version. With 0.12.7 loaded,
    // the module must be unloaded first, since it takes devices only while loading; with 0.13.2
    // starting the service is enough. Secure Boot adds enrolling the key, without which the module
    // would be rejected.
    const std::vector<Case> cases = {
        {"module missing",
         {V4l2DeviceSetup::moduleMissing, "6.1.0-18-cloud-amd64", "", false},
         "V4L2 device:   none: the v4l2loopback module is not installed; to add it:\n"
         "                 sudo apt install v4l2loopback-dkms linux-headers-cloud-amd64\n"
         "                 then " + start + " (or reboot)\n"},
        {"module missing, Secure Boot",
         {V4l2DeviceSetup::moduleMissing, "6.1.0-18-amd64", "", true},
         "V4L2 device:   none: the v4l2loopback module is not installed; to add it:\n"
         "                 sudo apt install v4l2loopback-dkms linux-headers-amd64\n"
         "                 then, as Secure Boot is on, enrol the key DKMS signs the module with: "
         "sudo mokutil --import /var/lib/dkms/mok.pub\n"
         "                 and reboot: confirm the key when the machine starts\n"},
        {"module not loaded",
         {V4l2DeviceSetup::moduleNotLoaded, "6.1.0-18-amd64", "", false},
         "V4L2 device:   none: the v4l2loopback module is installed but not loaded; to add it:\n"
         "                 " + start + " (or reboot)\n"
         "                 if it still does not load (\"Key was rejected by service\": Secure Boot): "
         "sudo mokutil --import /var/lib/dkms/mok.pub, then reboot and confirm the key\n"},
        {"module not loaded, Secure Boot",
         {V4l2DeviceSetup::moduleNotLoaded, "6.1.0-18-amd64", "", true},
         "V4L2 device:   none: the v4l2loopback module is installed but not loaded; to add it:\n"
         "                 Secure Boot is on: the module loads once the key DKMS signs it with is enrolled: "
         "sudo mokutil --import /var/lib/dkms/mok.pub\n"
         "                 then reboot and confirm the key when the machine starts\n"
         "                 (with the key enrolled already: " + start + ")\n"},
        {"0.12 loaded by another program",
         {V4l2DeviceSetup::loadedWithoutDevice, "6.1.0-18-amd64", "0.12.7", false},
         "V4L2 device:   none: v4l2loopback 0.12.7 is loaded without the device \"Corvane Lumeport\" (another "
         "program loaded it; it takes its devices only when it loads); to add it:\n"
         "                 close the programs that use a V4L2 camera, then sudo modprobe -r v4l2loopback\n"
         "                 then " + start + " (or reboot)\n"},
        {"0.13 loaded without our device",
         {V4l2DeviceSetup::loadedWithoutDevice, "6.1.0-18-amd64", "0.13.2", false},
         "V4L2 device:   none: v4l2loopback 0.13.2 is loaded without the device \"Corvane Lumeport\"; to add it:\n"
         "                 " + start + "\n"},
        {"device there, extension not writing it",
         {V4l2DeviceSetup::devicePresent, "6.1.0-18-amd64", "0.12.7", false},
         "V4L2 device:   none yet (the loopback device \"Corvane Lumeport\" exists; the camera extension has not "
         "opened it)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AppStatus status;
        status.pid = 7;
        // The device path stays empty here. That is why a present device still reads "none yet" in
        // the last case.
        status.v4l2 = c.check;
        const std::string text = describeAppStatus(status);
        const std::size_t at = text.find("V4L2 device:");
        ASSERT_NE(at, std::string::npos) << text;
        // The comparison runs to the end of the text, so the advice must also be the last thing in
        // the description.
        EXPECT_EQ(text.substr(at), c.lines);
        // The notice at start says the same on one line.
        const std::string notice = v4l2DeviceNotice(c.check);
        EXPECT_EQ(notice.find('\n'), std::string::npos);
        if (c.check.setup == V4l2DeviceSetup::devicePresent) {
            EXPECT_EQ(notice, "");
        } else {
            // front() needs at least one step, so v4l2DeviceAdvice has to give one for each setup
            // that reaches this branch.
            EXPECT_NE(notice.find(v4l2DeviceAdvice(c.check).steps.front()), std::string::npos) << notice;
        }
    }
}

// The flavour is what follows the number after the first hyphen: 6.1.0-18-cloud-amd64 gives
// cloud-amd64. Where no number stands there, as with "fc" or "rc5", the whole release is used, and
// an empty release falls back to amd64.
TEST(AppStatusTest, HeadersPackageFollowsTheKernelFlavour) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"6.1.0-18-amd64", "linux-headers-amd64"},
        {"6.1.0-18-cloud-amd64", "linux-headers-cloud-amd64"},
        {"6.1.0-18-rt-amd64", "linux-headers-rt-amd64"},
        {"6.18.44-fc-v3296", "linux-headers-6.18.44-fc-v3296"}, // not a Debian release: that exact one
        {"6.1.0-rc5", "linux-headers-6.1.0-rc5"},
        {"", "linux-headers-amd64"},
    };
    for (const auto& [release, package] : cases) EXPECT_EQ(linuxHeadersPackage(release), package) << release;
}

} // namespace
} // namespace lumeport
