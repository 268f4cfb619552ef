// An output that reports its own readers (as the V4L2 device does), added
// to the real PipeWire virtual camera in this process: its readers are
// clients of the camera, start its source (the default screen reaches the
// output, as it would a PipeWire client) and stop it when they leave; with
// no reader the output gets nothing.

#include "common/lp_const.h"
#include "common/main_queue.h"
#include "common/run_loop.h"
#include "extension/extension_environment.h"
#include "extension/frame_output.h"
#include "extension/lp_extension_provider.h"
#include "platform/pipewire/extension/pipewire_virtual_camera.h"
#include "support/default_screen_bytes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// Stands in for a device that knows its own readers. The test sets the reader list and the camera
// gets it through readers() after the change callback. One mutex guards all the fields, so frames
// may arrive on another thread than the test's.
class FakeReaderOutput final : public ReaderReportingOutput {
public:
    std::string name() const override { return "fake reader output"; }
    bool isReading() const override {
        std::lock_guard lock(mutex_);
        return !readers_.empty();
    }
    void deliver(const OutputFrame& frame) override {
        std::lock_guard lock(mutex_);
        ++delivered_;
        const auto& pixels = frame.pixels;
        lastFrame_.clear();
        for (std::uint32_t y = 0; y < pixels.height; ++y) {
            const std::uint8_t* row = pixels.pixels + y * pixels.stride;
            // Only width * 4 bytes of each row are kept, without the padding that a larger stride
            // adds, so the result can be compared with a tightly packed image.
            lastFrame_.insert(lastFrame_.end(), row, row + std::size_t{pixels.width} * 4);
        }
    }
    std::vector<ExtensionClient> readers() const override {
        std::lock_guard lock(mutex_);
        return readers_;
    }
    void setReadersChanged(std::function<void()> changed) override {
        std::lock_guard lock(mutex_);
        changed_ = std::move(changed);
    }
    // Once the callback is cleared, a later setReaders still stores its list but notifies nobody.
    void stopWatching() override {
        std::lock_guard lock(mutex_);
        changed_ = nullptr;
    }

    void setReaders(std::vector<ExtensionClient> readers) {
        std::function<void()> changed;
        {
            std::lock_guard lock(mutex_);
            readers_ = std::move(readers);
            changed = changed_;
        }
        // Called on a copy after the lock is released: the callback may ask for readers(), which
        // takes the same non-recursive mutex and would deadlock.
        if (changed) changed();
    }
    std::uint64_t delivered() const {
        std::lock_guard lock(mutex_);
        return delivered_;
    }
    std::vector<std::uint8_t> lastFrame() const {
        std::lock_guard lock(mutex_);
        return lastFrame_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ExtensionClient> readers_;
    std::function<void()> changed_;
    std::uint64_t delivered_ = 0;
    std::vector<std::uint8_t> lastFrame_;
};

// Asks through the shell whether pw-cli can query object 0. A missing pw-cli also gives a non-zero
// status and counts as unreachable.
bool sessionReachable() { return std::system("pw-cli info 0 >/dev/null 2>&1") == 0; }

class ReaderOutputsPipeWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sessionReachable()) {
            // Where the variable is set, even to an empty value, a missing session is a failure,
            // so such a run can't pass by skipping.
            if (std::getenv("LUMEPORT_REQUIRE_PIPEWIRE")) FAIL() << "no PipeWire session is reachable";
            GTEST_SKIP() << "no PipeWire session is reachable";
        }
        // Set before the camera and provider are created, so that work they post to the main queue
        // runs on the loop this test drives.
        setMainQueue(std::make_shared<RunLoopMainQueue>(loop));
        // Node names of this test's own, beside any other camera.
        const std::string suffix = "-readers-test-" + std::to_string(getpid());
        PipeWireVirtualCamera::Options options;
        options.sourceNodeName = std::string(kSourceNodeName) + suffix;
        options.sinkNodeName = std::string(kSinkNodeName) + suffix;
        host = PipeWireVirtualCamera::create(std::move(options));
        // A result that tests true means the connection failed.
        ASSERT_FALSE(host->connect());
        ExtensionEnvironment environment = defaultExtensionEnvironment();
        environment.host = host;
        environment.processPath = [](int) { return std::string("unknown"); };
        provider = LPExtensionProvider::create(loop, environment);
        output = std::make_shared<FakeReaderOutput>();
        // The output is tied to the source stream by its UUID, so its readers count as clients of
        // that stream.
        ASSERT_TRUE(host->addReaderReportingOutput(std::string(STREAM_SOURCE_UUID), output));
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, so the host may still be
        // null.
        if (host) host->shutdown();
        provider.reset();
    }

    // Runs the loop until condition holds or the time is up.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = RunLoop::Clock::now() + timeout;
        while (RunLoop::Clock::now() < deadline) {
            if (condition()) return true;
            // Running in slices of at most 50 ms lets the condition be looked at again soon after
            // it comes true.
            loop.runUntil(RunLoop::Clock::now() + 50ms);
        }
        // The last slice may have made the condition true just as the time ran out, so it is
        // checked once more.
        return condition();
    }
    // Compares only the client id, since the camera may list clients of its own besides this
    // reader.
    bool isClient(const ExtensionClient& reader) const {
        const auto clients = host->connectedClients();
        return std::any_of(clients.begin(), clients.end(),
                           [&reader](const auto& client) { return client.clientID == reader.clientID; });
    }

    RunLoop& loop = RunLoop::current();
    std::shared_ptr<PipeWireVirtualCamera> host;
    std::shared_ptr<LPExtensionProvider> provider;
    std::shared_ptr<FakeReaderOutput> output;
    // Bit 40 puts the id above the 32-bit range of PipeWire ids. For pid 1234 it is 1099511627776
    // + 1234 = 1099511629010.
    const ExtensionClient reader{(std::uint64_t{1} << 40) | static_cast<std::uint32_t>(getpid()), getpid(),
                                 "V4L2 reader"};
};

TEST_F(ReaderOutputsPipeWireTest, AReaderIsAClientAndGetsTheDefaultScreenUntilItLeaves) {
    // Half a second of running without a reader gives frames a chance to arrive wrongly before the
    // count is checked.
    loop.runUntil(RunLoop::Clock::now() + 500ms);
    EXPECT_EQ(output->delivered(), 0u) << "frames reached an output nobody reads";
    EXPECT_FALSE(isClient(reader));

    output->setReaders({reader});
    ASSERT_TRUE(runUntil([&] { return isClient(reader); })) << "the reader is no client of the camera";
    // Thirty frames show a source that keeps running, not just a single frame sent on arrival.
    ASSERT_TRUE(runUntil([&] { return output->delivered() >= 30; })) << "the source did not start for the reader";
    const auto defaultScreen = expectedDefaultScreen(Bundle::current().path());
    ASSERT_FALSE(defaultScreen.empty());
    EXPECT_EQ(output->lastFrame(), defaultScreen);

    output->setReaders({});
    ASSERT_TRUE(runUntil([&] { return !isClient(reader); })) << "the reader stays a client after it left";
    // Frames already on their way may still land after the reader has gone, so they get 300 ms
    // before the count is taken. After that it must not move for another 500 ms.
    loop.runUntil(RunLoop::Clock::now() + 300ms);
    const auto stopped = output->delivered();
    loop.runUntil(RunLoop::Clock::now() + 500ms);
    EXPECT_EQ(output->delivered(), stopped) << "frames still go out with no reader";
}

} // namespace
} // namespace lumeport
