// The simulated camera's behaviour without the network: what other tests
// rely on when they script it.
#include "display/jpeg_decode.h"
#include "ptp/device_info.h"
#include "sim_camera.h"
#include "sim_script.h"
#include "test_pattern.h"

#include <gtest/gtest.h>

namespace lumeport::sim {
namespace {

using Data = std::optional<std::vector<std::uint8_t>>;

// Each test gets a new fixture and builds its own camera, so no session, script position or live
// view state carries over. make() has to run first, because code() and the tests dereference the
// camera without checking it.
class SimCameraTest : public ::testing::Test {
protected:
    // Replaces any camera made before and connects it, but opens no session. A test that needs one
    // sends 0x1002 itself, which lets the first test look at the camera before that.
    void make(const std::string& script) {
        camera.emplace(SimConfig{"U940", "Corvane Corporation", "", "42"}, SimScript::parse(script));
        camera->connectionStarted();
    }
    // Sends one operation and keeps only its response code. Time is the ms argument and not a
    // clock, so a test can visit any moment of a script without sleeping. Tests that need data or
    // events call handle() directly.
    std::uint16_t code(std::uint16_t operation, std::vector<std::uint32_t> parameters = {}, Data out = std::nullopt,
                       std::int64_t ms = 0) {
        return camera->handle(operation, parameters, out, ms).code;
    }

    std::optional<SimCamera> camera;
};

TEST_F(SimCameraTest, SessionGatesOperationsAndDeviceInfoNamesTheModel) {
    make("{}");
    // With no session open, a property read gets PTP's Session Not Open (0x2003). Device info
    // (0x1001) is answered all the same on the next line, as PTP allows it outside a session.
    EXPECT_EQ(code(0x1015, {0xD1A2}), 0x2003);
    auto info = DeviceInfo::fromReceiveData(*camera->handle(0x1001, {}, std::nullopt, 0).dataIn);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->model(), "U940");
    EXPECT_EQ(info->serialNumber(), "42");
    EXPECT_EQ(camera->config().name, "U940");
    EXPECT_EQ(code(0x1002, {1}), 0x2001);
    // Opening twice is not harmless: the second request gets Session Already Open (0x201E), so a
    // client must not count on 0x2001 here.
    EXPECT_EQ(code(0x1002, {1}), 0x201E);
    EXPECT_EQ(code(0x9999), 0x2005);
    EXPECT_EQ(code(0x1015, {0xD001}), 0x200A);
    // Both value and size are checked. 0x07 is refused as a value, and 03 00 is refused for its
    // two bytes, although the single byte 03 is accepted just below.
    EXPECT_EQ(code(0x1016, {0xD1AC}, std::vector<std::uint8_t>{0x07}), 0x201C);
    EXPECT_EQ(code(0x1016, {0xD1AC}, std::vector<std::uint8_t>{0x03, 0x00}), 0x201C);
    auto set = camera->handle(0x1016, {0xD1AC}, std::vector<std::uint8_t>{0x03}, 0);
    EXPECT_EQ(set.code, 0x2001);
    // The change event (0x4006) comes back in the same answer as the write that caused it. The two
    // refused writes before it must not have left events that would make this two.
    ASSERT_EQ(set.events.size(), 1u);
    EXPECT_EQ(set.events[0].code, 0x4006);
    EXPECT_EQ(camera->handle(0x1015, {0xD1AC}, std::nullopt, 0).dataIn, std::vector<std::uint8_t>{0x03});
}

TEST_F(SimCameraTest, ProhibitionOverTimeRefusesAndEndsLiveView) {
    // The value is 0x20000 from 100 ms and 0 again from 300 ms. The calls below do not go forward
    // in time: 50 ms is asked after 150 ms and still sees no prohibition, so the value follows
    // from the time of each call.
    make(R"({"prohibition": [{"at_ms": 100, "value": "0x20000"}, {"at_ms": 300, "value": 0}]})");
    code(0x1002, {1});
    // The value travels as four little-endian bytes: 0x00020000 becomes 00 00 02 00.
    EXPECT_EQ(camera->handle(0x1015, {0xD1A4}, std::nullopt, 150).dataIn, (std::vector<std::uint8_t>{0, 0, 2, 0}));
    EXPECT_EQ(code(0x9201, {}, std::nullopt, 150), 0xA004);
    EXPECT_EQ(code(0x9201, {}, std::nullopt, 50), 0x2001);
    EXPECT_EQ(code(0x9428, {}, std::nullopt, 60), 0x2001);
    EXPECT_EQ(camera->handle(0x1015, {0xD1A2}, std::nullopt, 60).dataIn, std::vector<std::uint8_t>{1});
    // Live view was started at 50 ms and served a frame at 60 ms. At 120 ms the prohibition holds,
    // so the frame request finds live view ended.
    EXPECT_EQ(code(0x9428, {}, std::nullopt, 120), 0xA00B);
    // The prohibition is over at 400 ms, but live view does not come back by itself: frames are
    // refused until 0x9201 starts it again.
    EXPECT_EQ(code(0x9203, {}, std::nullopt, 400), 0xA00B);
    EXPECT_EQ(code(0x9201, {}, std::nullopt, 400), 0x2001);
    auto frame = camera->handle(0x9203, {}, std::nullopt, 400);
    ASSERT_TRUE(frame.dataIn.has_value());
    // 128-byte header, then the JPEG start marker.
    EXPECT_EQ((*frame.dataIn)[128], 0xFF);
    EXPECT_EQ((*frame.dataIn)[129], 0xD8);
}

TEST_F(SimCameraTest, ScriptedCodesHonourParameterSkipAndTimes) {
    // The rule lets one matching read pass, answers the next two with 0x2002 and is then used up.
    // Four reads therefore give 0x2001, 0x2002, 0x2002, 0x2001.
    make(R"({"responses": [{"operation": "0x1015", "parameter": "0xD1A2", "code": "0x2002", "skip": 1, "times": 2}],
             "device_ready_busy": 2, "drop_live_view_after_frames": 1})");
    code(0x1002, {1});
    std::vector<std::uint16_t> codes;
    for (int i = 0; i < 4; ++i) codes.push_back(code(0x1015, {0xD1A2}));
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{0x2001, 0x2002, 0x2002, 0x2001}));
    EXPECT_EQ(code(0x1015, {0xD1A4}), 0x2001);

    code(0x9201);
    // With device_ready_busy at 2, the first two polls after the start say Device Busy (0x2019)
    // and the third says OK.
    EXPECT_EQ(code(0x90C8), 0x2019);
    EXPECT_EQ(code(0x90C8), 0x2019);
    EXPECT_EQ(code(0x90C8), 0x2001);
    EXPECT_EQ(code(0x9428), 0x2001);
    // One frame was allowed, so the second request already finds live view gone.
    EXPECT_EQ(code(0x9428), 0xA00B);
}

// A camera whose pictures are larger than the display: what a client sees,
// the centre, is the pattern of the size the application set, and its
// counter is what the camera reports as served, going round the loop.
TEST(SimCameraPictureSizeTest, LargerPicturesCarryTheSetSizesPatternInTheirCentre) {
    SimConfig config;
    config.pictureWidth = 2048;
    config.pictureHeight = 1536;
    SimCamera camera(config, SimScript::parse("{}"));
    camera.connectionStarted();
    ASSERT_EQ(camera.handle(0x1002, {1}, std::nullopt, 0).code, 0x2001);
    ASSERT_EQ(camera.handle(0x1016, {0xD1AC}, std::vector<std::uint8_t>{0x03}, 0).code, 0x2001);
    ASSERT_EQ(camera.handle(0x9201, {}, std::nullopt, 0).code, 0x2001);
    // The bound is inclusive on purpose: one request more than the loop is long makes the last
    // frame wrap, so its expected counter is 0 again.
    for (std::uint64_t request = 0; request <= kPictureLoopLength; ++request) {
        auto answer = camera.handle(0x9203, {}, std::nullopt, 0);
        ASSERT_TRUE(answer.dataIn.has_value());
        const auto served = camera.takeServedFrame();
        ASSERT_EQ(served, request % kPictureLoopLength);
        // The counter is compared for every request, but only two pictures are decoded: the second
        // one and the one that wrapped to 0.
        if (request != 1 && request != kPictureLoopLength) continue;
        const std::span<const std::uint8_t> jpeg(answer.dataIn->begin() + 128, answer.dataIn->end());
        const auto size = readJpegPictureSize(jpeg);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, 2048);
        EXPECT_EQ(size->height, 1536);
        std::vector<std::uint8_t> view(1024 * 768 * 4);
        // The offsets centre the picture in the view: (1024 - 2048) / 2 = -512 and (768 - 1536) /
        // 2 = -384. What lies outside the 1024 by 768 view is cut off.
        ASSERT_TRUE(decodeJpegInto(jpeg, 2048, 1536, JpegPlacement{view.data(), 1024, 768, 1024 * 4, -512, -384}));
        // The reader asks pixel by pixel whether a spot is dark. Bytes 1 to 3 must all be below
        // 64, and byte 0 is not looked at. A limit is used instead of exact black because JPEG is
        // lossy.
        const auto counter = TestPattern::readCounter(1024, 768, [&](int x, int y) {
            const std::uint8_t* pixel = &view[(static_cast<std::size_t>(y) * 1024 + x) * 4];
            return pixel[1] < 64 && pixel[2] < 64 && pixel[3] < 64;
        });
        EXPECT_EQ(counter, served);
    }
}

TEST(SimScriptTest, RefusesMalformedScripts) {
    // Each text has to fail while parsing, not later when a test relies on it. The misspelt key is
    // intended: ignoring it would leave a script silently without effect. Others lack a field,
    // give a word for a number, or go past a limit, such as four event parameters or an operation
    // code above 16 bits.
    for (const char* text :
         {"[]", "{", R"({"prohibiton": []})", R"({"responses": [{"operation": "0x1016"}]})", R"({"disconnect": [{}]})",
          R"({"events": [{"at_ms": 0, "code": 1, "parameters": [1,2,3,4]}]})",
          R"({"responses": [{"operation": "0x10000", "code": 1}]})", R"({"delays": [{"ms": "soon"}]})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(SimScript::parse(text), std::runtime_error);
    }
}

} // namespace
} // namespace lumeport::sim
