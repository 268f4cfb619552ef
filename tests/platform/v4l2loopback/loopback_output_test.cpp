/*
 * Checks that processes holding a video node open are noticed and that frames reach the loopback
 * device only while there is such a process. Readers are real child processes that open a regular
 * file, and the watch reports them through a callback that the tests count with Calls. The output
 * tests join this watch to a writer over an emulated device in memory. File and device know
 * nothing of each other: a child on the file makes the output read, and the frames are then looked
 * up in the device.
 */
#include "platform/v4l2loopback/v4l2_loopback_output.h"
#include "platform/v4l2loopback/v4l2_reader_watch.h"

#include "in_memory_v4l2_device.h"
#include "platform/procfs/holding_child.h"
#include "test_frame.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EmulatedLoopbackDevice;
using testing::HoldingChild;
using testing::InMemoryV4l2Device;
using testing::TestFrame;

// Counts the calls of a callback and lets the test wait for the next one.
class Calls {
public:
    void called() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Waits until more than seen calls happened; false after five seconds.
    bool waitBeyond(int seen) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first sleep and after each wake-up, so a call made
        // since seen was read ends the wait at once and a spurious wake-up does not.
        return changed_.wait_for(lock, 5s, [&] { return count_ > seen; });
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    // Mutable because count() is const and still has to lock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class ReaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("v4l2-readers-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        // A regular file stands in for the node: the holders are found
        // the same way, without a real /dev/video*.
        node_ = folder_ / "video9";
        // Opening the stream creates the file. It has to exist before a watch starts, since a
        // missing node makes the start fail.
        std::ofstream(node_) << "";
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    fs::path node_;
};

using V4l2ReaderWatchTest = ReaderFixture;

TEST_F(V4l2ReaderWatchTest, AnOpenAndACloseOfTheNodeAreReportedWithoutWaitingForTheRescan) {
    Calls calls;
    std::vector<int> last;
    std::mutex lastMutex;
    V4l2ReaderWatch::Options options;
    options.node = node_;
    // Only inotify can bring these changes within the test's wait.
    options.rescanInterval = std::chrono::hours(1);
    options.idleRescanInterval = std::chrono::hours(1);
    std::string error;
    auto watch = V4l2ReaderWatch::start(
        options,
        [&](const std::vector<int>& readers) {
            {
                std::lock_guard lock(lastMutex);
                last = readers;
            }
            // Counted after last is stored, so a test woken by the count finds the new list there.
            calls.called();
        },
        error);
    ASSERT_TRUE(watch) << error;

    // This process's own descriptor is no reader.
    std::ofstream own(node_);
    // Read before the child starts: a report that arrives before the wait begins still counts as
    // new.
    int seen = calls.count();
    HoldingChild first(node_);
    ASSERT_TRUE(first.opened());
    ASSERT_TRUE(calls.waitBeyond(seen));
    HoldingChild second(node_);
    ASSERT_TRUE(second.opened());
    // One open may bring more than one report, so the loop waits for further ones until both
    // children are listed. A report that slips in between the two checks costs one wait of five
    // seconds, after which the list is read again.
    for (int i = 0; i < 10 && watch->readers().size() < 2; ++i) calls.waitBeyond(calls.count());
    // The comparison includes the order: the first child's id comes before the second's.
    EXPECT_EQ(watch->readers(), (std::vector<int>{first.pid(), second.pid()}));

    seen = calls.count();
    first.closeFile();
    ASSERT_TRUE(calls.waitBeyond(seen));
    for (int i = 0; i < 10 && watch->readers().size() != 1; ++i) calls.waitBeyond(calls.count());
    EXPECT_EQ(watch->readers(), std::vector<int>{second.pid()});
    {
        std::lock_guard lock(lastMutex);
        EXPECT_EQ(last, std::vector<int>{second.pid()});
    }
    watch->stop();
}

// A descriptor inherited through fork() comes with no open to announce:
// only a rescan finds its holder, seldom while nobody reads.
TEST_F(V4l2ReaderWatchTest, AHolderNoOpenAnnouncedIsFoundByTheIdleRescan) {
    // The second case is the control: with an hour between idle rescans the same child must stay
    // unseen, which shows that in the first case it was the rescan that found it.
    const struct Case {
        std::chrono::milliseconds idleRescan;
        bool found;
    } cases[] = {{200ms, true}, {std::chrono::hours(1), false}};
    for (const Case& c : cases) {
        V4l2ReaderWatch::Options options;
        options.node = node_;
        // The idle interval is the one that applies, since this process does not count as a reader
        // and nobody else has the file open.
        options.idleRescanInterval = c.idleRescan;
        std::string error;
        auto watch = V4l2ReaderWatch::start(options, [](const std::vector<int>&) {}, error);
        ASSERT_TRUE(watch) << error;
        // Opened here (this process is no reader), then inherited.
        const int fd = ::open(node_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::this_thread::sleep_for(300ms); // the open's own scan is over
        // The child keeps the descriptor because O_CLOEXEC acts only on exec, which it does not
        // call. When the parent then closes its own copy, the open file lives on in the child, so
        // inotify has no close to report either.
        const pid_t child = ::fork();
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        ::close(fd);
        bool found = false;
        // Looks for at most 15 x 100 ms = 1.5 s: room for several rescans at 200 ms, and for none
        // at one hour.
        for (int i = 0; i < 15 && !found; ++i) {
            std::this_thread::sleep_for(100ms);
            found = watch->readers() == std::vector<int>{child};
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_EQ(found, c.found) << "idle rescan every " << c.idleRescan.count() << " ms";
        watch->stop();
    }
}

TEST_F(V4l2ReaderWatchTest, ANodeThatCannotBeWatchedIsAnError) {
    V4l2ReaderWatch::Options options;
    options.node = folder_ / "absent";
    std::string error;
    EXPECT_FALSE(V4l2ReaderWatch::start(options, [](const std::vector<int>&) {}, error));
    // The message has to name the node that could not be watched.
    EXPECT_NE(error.find("absent"), std::string::npos) << error;
}

// Joins the two halves: the writer talks to the emulated device, while the output watches node_
// for readers. The base SetUp runs first because node_ has to exist before it is watched.
class V4l2LoopbackOutputTest : public ReaderFixture {
protected:
    void SetUp() override {
        ReaderFixture::SetUp();
        device_ = std::make_shared<EmulatedLoopbackDevice>();
        V4l2WriterOpening opening =
            V4l2LoopbackWriter::start(std::make_unique<InMemoryV4l2Device>(device_), node_.string(), "Corvane Lumeport");
        ASSERT_TRUE(opening.writer) << opening.error;
        output_ = std::make_shared<V4l2LoopbackOutput>(opening.writer, node_);
    }

    // The returned frame points into the pixels of frame_, so it is valid only as long as the
    // fixture.
    OutputFrame frame() const { return {frame_.frame, 1'000'000'000}; }

    std::shared_ptr<EmulatedLoopbackDevice> device_;
    std::shared_ptr<V4l2LoopbackOutput> output_;
    TestFrame frame_;
};

TEST_F(V4l2LoopbackOutputTest, WritesOnlyWhileAProcessReadsAndNamesIt) {
    Calls calls;
    output_->setReadersChanged([&] { calls.called(); });
    EXPECT_EQ(output_->name(), "V4L2 " + node_.string());
    EXPECT_FALSE(output_->isReading());
    // With no reader the frame is discarded before it reaches the device.
    output_->deliver(frame());
    EXPECT_TRUE(device_->queuedFrames().empty());

    int seen = calls.count();
    HoldingChild reader(node_);
    ASSERT_TRUE(reader.opened());
    ASSERT_TRUE(calls.waitBeyond(seen));
    EXPECT_TRUE(output_->isReading());
    const std::vector<ExtensionClient> readers = output_->readers();
    ASSERT_EQ(readers.size(), 1u);
    // The id is the process id with bit 40 set: process 4242 gets 1099511627776 + 4242 =
    // 1099511632018.
    EXPECT_EQ(readers[0].clientID, (std::uint64_t{1} << 40) | static_cast<std::uint64_t>(reader.pid()));
    EXPECT_EQ(readers[0].processIdentifier, reader.pid());
    // The child is a fork of this test program.
    std::ifstream comm("/proc/self/comm");
    std::string program;
    // getline drops the newline that ends comm, which the description does not contain.
    std::getline(comm, program);
    EXPECT_EQ(readers[0].description, "V4L2 reader " + std::to_string(reader.pid()) + " (" + program + ")");

    output_->deliver(frame());
    ASSERT_EQ(device_->queuedFrames().size(), 1u);
    EXPECT_TRUE(device_->queuedFrames()[0].bytes == frame_.yuy2());
    EXPECT_EQ(output_->framesWritten(), 1u);

    seen = calls.count();
    reader.exit();
    ASSERT_TRUE(calls.waitBeyond(seen));
    // The end of the process closes its file, which counts like an explicit close. The frame
    // delivered after it must leave the queue at one.
    EXPECT_FALSE(output_->isReading());
    EXPECT_TRUE(output_->readers().empty());
    output_->deliver(frame());
    EXPECT_EQ(device_->queuedFrames().size(), 1u);
}

TEST_F(V4l2LoopbackOutputTest, StopWatchingEndsTheReports) {
    Calls calls;
    output_->setReadersChanged([&] { calls.called(); });
    HoldingChild reader(node_);
    ASSERT_TRUE(reader.opened());
    ASSERT_TRUE(calls.waitBeyond(0));
    output_->stopWatching();
    // Read once stopWatching() has returned, so earlier reports are included and only a later one
    // would break the comparison at the end.
    const int seen = calls.count();
    // The child still holds the file here: stopping empties the reader list by itself, and
    // deliver() then writes nothing.
    EXPECT_FALSE(output_->isReading());
    EXPECT_TRUE(output_->readers().empty());
    reader.exit();
    output_->deliver(frame());
    EXPECT_TRUE(device_->queuedFrames().empty());
    EXPECT_EQ(calls.count(), seen);
}

// The lookup gets a /sys folder that does not exist, which must end in the same error as a name
// that no device has.
TEST(V4l2LoopbackOutputOpenTest, NoDeviceOfThatNameIsAnError) {
    const V4l2OutputOpening opening = openV4l2LoopbackOutput("Corvane Lumeport", "/nonexistent-sys", "/dev");
    EXPECT_FALSE(opening.output);
    EXPECT_EQ(opening.error, "no V4L2 loopback device named \"Corvane Lumeport\"");
}

} // namespace
} // namespace lumeport
