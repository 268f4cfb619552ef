/*
 * Drives a TransportCameraDevice against a scripted transport and checks what reaches the
 * delegate, the loss callback and the command completions. Requests are answered asynchronously,
 * so the fake transport, the recorder and the fixture each keep their records under a mutex, and
 * the tests block in waitFor or waitForCompletions until enough entries have come in. The fixture
 * joins the three to one serial callback queue. What the device sent is read from the transport's
 * lists; what it reported is read as an ordered list of short strings.
 */
#include "common/serial_queue.h"
#include "platform/camera/transport_camera_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// Answers each transaction in the calling thread and records what was asked. Without an answer
// function an operation succeeds with 0x2001 under its own transaction ID; with one, the test
// decides response, data and transportUsable itself. answer and prepareFailure are read without
// the mutex, so set them only while no request is under way, for example after waiting for
// "ready".
class FakeTransport final : public PtpTransport {
public:
    void start(EventHandler onEvent, LostHandler onLost) override
    {
        std::lock_guard lock(mutex);
        this->onEvent = std::move(onEvent);
        this->onLost = std::move(onLost);
    }
    std::optional<std::string> prepareSession() override { return prepareFailure; }
    void endSession() override { ++sessionEnds; }
    PtpTransactionResult transact(const PTPOperationRequest& operation, const std::optional<ByteBuffer>& dataOut,
                                  std::chrono::milliseconds) override
    {
        {
            // The lock ends with this block, before answer runs, so an answer function may take
            // the mutex or look at the recorded operations itself.
            std::lock_guard lock(mutex);
            operations.push_back(operation);
            dataOuts.push_back(dataOut);
        }
        PtpTransactionResult result = answer ? answer(operation) : PtpTransactionResult{};
        if (!answer)
            result.response = PTPOperationResponse{0x2001, operation.transactionID, {}};
        if (!result.transportUsable) {
            LostHandler lost;
            {
                std::lock_guard lock(mutex);
                // Taking the handler out leaves null behind, so the loss is reported once, however
                // many transactions fail afterwards. The call comes after the lock is released,
                // because a handler that led back into transact would deadlock on this mutex.
                lost = std::exchange(onLost, nullptr);
            }
            if (lost)
                lost(result.failure);
        }
        return result;
    }
    void close() override { ++closes; }

    std::mutex mutex;
    std::vector<PTPOperationRequest> operations;
    std::vector<std::optional<ByteBuffer>> dataOuts;
    std::function<PtpTransactionResult(const PTPOperationRequest&)> answer;
    std::optional<std::string> prepareFailure;
    EventHandler onEvent;
    LostHandler onLost;
    std::atomic<int> sessionEnds{0};
    std::atomic<int> closes{0};
};

// Turns each delegate callback into one string, in order of arrival, so a test can compare whole
// sequences. An error on opening is appended after a colon, and an event is noted by its size
// only: 16 bytes become "event:16".
class Recorder final : public CameraDeviceDelegate {
public:
    void deviceDidOpenSession(const std::shared_ptr<CameraDevice>&, const std::optional<CameraError>& error) override
    {
        note("opened" + (error ? ":" + error->message : std::string()));
    }
    void deviceDidBecomeReady(const std::shared_ptr<CameraDevice>&) override { note("ready"); }
    void deviceDidCloseSession(const std::shared_ptr<CameraDevice>&, const std::optional<CameraError>&) override
    {
        note("closed");
    }
    void cameraDidReceivePTPEvent(const std::shared_ptr<CameraDevice>&, const std::vector<std::uint8_t>& e) override
    {
        note("event:" + std::to_string(e.size()));
    }
    void deviceDidRemove(const std::shared_ptr<CameraDevice>&) override { note("removed"); }

    void note(const std::string& what)
    {
        std::lock_guard lock(mutex);
        log.push_back(what);
        changed.notify_all();
    }
    // Returns a copy of the whole log once it holds at least count entries, or after five seconds
    // with whatever is there. A timeout is not reported, so callers must check the size or the
    // content. A count of 0 gives a snapshot without waiting.
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return log.size() >= count; });
        return log;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> log;
};

struct Completion {
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> inData;
    std::vector<std::uint8_t> response;
    std::optional<CameraError> error;
};

class TransportCameraDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CameraIdentity identity;
        identity.name = "Y 8";
        identity.locationID = 7;
        identity.description = "test camera";
        device = TransportCameraDevice::create(identity, transport, queue, 1s);
        // The loss reason goes into the same log as the delegate calls, so its place among them
        // can be checked.
        device->start([this](const std::string& why) { recorder->note("lost:" + why); });
        device->setDelegate(recorder);
    }

    // Posts a command and stores the arguments of its completion in the order the completions run.
    // The callback refers to the fixture, so a test should wait for its completions before it
    // ends.
    void send(std::vector<std::uint8_t> container, std::optional<std::vector<std::uint8_t>> out = std::nullopt)
    {
        device->requestSendPTPCommand(std::move(container), std::move(out),
                                      [this](const auto& sent, const auto& inData, const auto& response, const auto& error) {
                                          std::lock_guard lock(mutex);
                                          completions.push_back({sent, inData, response, error});
                                          changed.notify_all();
                                      });
    }
    // Opens the session; the transport's event handler, to play the camera.
    FakeTransport::EventHandler openSession()
    {
        device->requestOpenSession();
        // A successful opening logs two entries, "opened" and "ready". After a refused one this
        // would sit out the full timeout.
        recorder->waitFor(2);
        std::lock_guard lock(transport->mutex);
        return transport->onEvent;
    }
    std::vector<Completion> waitForCompletions(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return completions.size() >= count; });
        return completions;
    }

    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<DispatchQueue> queue = SerialQueue::create("camera");
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<TransportCameraDevice> device;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Completion> completions;
};

// Both commands carry transaction ID 0, and the device is expected to put in its own count. The
// last four bytes of the second, AC D1 00 00, are its one parameter in little-endian order, which
// the transport must see as 0xD1AC.
const std::vector<std::uint8_t> kGetDeviceInfo = {0x0C, 0, 0, 0, 1, 0, 0x01, 0x10, 0, 0, 0, 0};
const std::vector<std::uint8_t> kSetXga = {0x10, 0, 0, 0, 1, 0, 0x16, 0x10, 0, 0, 0, 0, 0xAC, 0xD1, 0, 0};

TEST_F(TransportCameraDeviceTest, OpensSessionOneThenNumbersTransactionsAndAnswersInOrder)
{
    device->requestOpenSession();
    EXPECT_EQ(recorder->waitFor(2), (std::vector<std::string>{"opened", "ready"}));
    // Set after "ready", so the opening got the default answer. From here each answer is marked
    // with its transaction: ID 2 gives parameter 20 and the data byte 2, which shows whether a
    // completion received the answer to its own command.
    transport->answer = [](const PTPOperationRequest& op) {
        PtpTransactionResult result;
        result.response = PTPOperationResponse{0x2001, op.transactionID, {op.transactionID * 10}};
        result.dataIn = {static_cast<std::uint8_t>(op.transactionID)};
        return result;
    };
    send(kGetDeviceInfo);
    send(kSetXga, std::vector<std::uint8_t>{0x03});
    auto done = waitForCompletions(2);
    ASSERT_EQ(done.size(), 2u);

    std::lock_guard lock(transport->mutex);
    // The opening is operation 0 with transaction ID 0 and session number 1 as its parameter; the
    // two commands follow with IDs 1 and 2.
    ASSERT_EQ(transport->operations.size(), 3u);
    EXPECT_EQ(transport->operations[0].operationCode, 0x1002);
    EXPECT_EQ(transport->operations[0].transactionID, 0u);
    EXPECT_EQ(transport->operations[0].parameters, std::vector<std::uint32_t>{1});
    EXPECT_EQ(transport->operations[1].operationCode, 0x1001);
    EXPECT_EQ(transport->operations[1].transactionID, 1u);
    EXPECT_EQ(transport->operations[2].transactionID, 2u);
    EXPECT_EQ(transport->operations[2].parameters, std::vector<std::uint32_t>{0xD1AC});
    EXPECT_EQ(transport->dataOuts[2], std::vector<std::uint8_t>{0x03});

    EXPECT_EQ(done[0].inData, std::vector<std::uint8_t>{1});
    EXPECT_EQ(done[0].response, encodePTPBlock(PTPContainerType::Response, PTPContainerBlock{0x2001, 1, {10}}));
    EXPECT_EQ(done[1].response, encodePTPBlock(PTPContainerType::Response, PTPContainerBlock{0x2001, 2, {20}}));
    EXPECT_FALSE(done[1].error.has_value());
}

TEST_F(TransportCameraDeviceTest, MalformedContainersAreNotSent)
{
    // In turn: fewer bytes than a 12-byte header, 40 bytes announcing length 0, a container of
    // type 3 instead of 1, and 12 bytes announcing 16. Each must still get its completion, or the
    // sender would wait forever.
    for (auto container : {std::vector<std::uint8_t>{1, 2, 3}, std::vector<std::uint8_t>(40, 0),
                           std::vector<std::uint8_t>{0x0C, 0, 0, 0, 3, 0, 0x01, 0x10, 0, 0, 0, 0},
                           std::vector<std::uint8_t>{0x10, 0, 0, 0, 1, 0, 0x01, 0x10, 0, 0, 0, 0}})
        send(container);
    auto done = waitForCompletions(4);
    ASSERT_EQ(done.size(), 4u);
    for (const Completion& c : done) {
        EXPECT_TRUE(c.response.empty());
        EXPECT_TRUE(c.error.has_value());
    }
    std::lock_guard lock(transport->mutex);
    EXPECT_TRUE(transport->operations.empty());
}

TEST_F(TransportCameraDeviceTest, ABrokenTransferCompletesWithoutResponseAndRemovalFailsTheRest)
{
    device->requestOpenSession();
    recorder->waitFor(2);
    // The false marks the transport as no longer usable, so transact also calls the lost handler
    // with "stall", which becomes the third log entry.
    transport->answer = [](const PTPOperationRequest&) { return PtpTransactionResult::failed("stall", false); };
    send(kGetDeviceInfo);
    auto done = waitForCompletions(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].response.empty());
    EXPECT_TRUE(done[0].inData.empty());
    ASSERT_TRUE(done[0].error.has_value());
    EXPECT_EQ(done[0].error->message, "stall");
    EXPECT_EQ(recorder->waitFor(3)[2], "lost:stall");

    // The loss alone only informs the owner; the session is closed and the device removed when
    // markRemoved is called. A command sent after that still completes, without a response.
    device->markRemoved("unplugged");
    send(kGetDeviceInfo);
    done = waitForCompletions(2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_TRUE(done[1].response.empty());
    EXPECT_EQ(recorder->waitFor(5), (std::vector<std::string>{"opened", "ready", "lost:stall", "closed", "removed"}));
    EXPECT_GE(transport->closes.load(), 1);
}

TEST_F(TransportCameraDeviceTest, SessionThatCannotBePreparedOrIsRefusedReportsTheError)
{
    transport->prepareFailure = "interface held by another process";
    device->requestOpenSession();
    EXPECT_EQ(recorder->waitFor(1)[0], "opened:interface held by another process");

    transport->prepareFailure.reset();
    transport->answer = [](const PTPOperationRequest& op) {
        PtpTransactionResult result;
        result.response = PTPOperationResponse{0x2019, op.transactionID, {}};
        return result;
    };
    device->requestOpenSession();
    EXPECT_EQ(recorder->waitFor(2)[1], "opened:OpenSession answered 0x2019");
    // The first attempt failed in prepareSession and had nothing to end. Only the refused second
    // one had been prepared, so it must give the session back exactly once.
    EXPECT_EQ(transport->sessionEnds.load(), 1);
}

TEST_F(TransportCameraDeviceTest, CloseSendsCloseSessionAndEventsReachTheDelegate)
{
    const FakeTransport::EventHandler onEvent = openSession();
    onEvent(std::vector<std::uint8_t>(16, 0));
    device->requestCloseSession();
    EXPECT_EQ(recorder->waitFor(4), (std::vector<std::string>{"opened", "ready", "event:16", "closed"}));
    std::lock_guard lock(transport->mutex);
    EXPECT_EQ(transport->operations.back().operationCode, 0x1003);
    // Closing takes the next number after the opening's 0.
    EXPECT_EQ(transport->operations.back().transactionID, 1u);
}

TEST_F(TransportCameraDeviceTest, AnEventFloodWaitsInABoundedInboxAndCommandsAnswerInBetween)
{
    const FakeTransport::EventHandler onEvent = openSession();
    // Writes the number into bytes 12 to 15, right behind the header, lowest byte first: 258
    // becomes 2, 1, 0, 0. Different numbers keep the flood's events from counting as repeats of
    // each other.
    auto event = [](std::uint32_t number, std::size_t size = 16) {
        std::vector<std::uint8_t> bytes(size, 0);
        for (int i = 0; i < 4; ++i)
            bytes[12 + i] = static_cast<std::uint8_t>(number >> (8 * i));
        return bytes;
    };

    // The callback queue is held while the camera floods.
    std::promise<void> release;
    queue->async([held = release.get_future().share()] { held.wait(); });
    for (std::uint32_t i = 0; i < 100000; ++i)
        onEvent(event(i));
    device->requestSendPTPCommand(kGetDeviceInfo, std::nullopt,
                                  [this](const auto&, const auto&, const auto&, const auto&) { recorder->note("answer"); });
    // Let the worker post the answer behind the first event delivery.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(transport->mutex);
            // The opening is the first operation, so the second one is the command sent above.
            if (transport->operations.size() >= 2)
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // transact records the operation before it returns its result, so the answer may not be posted
    // yet when the loop ends. This pause gives the worker time to do so.
    std::this_thread::sleep_for(20ms);
    release.set_value();
    queue->sync([] {});

    const std::size_t bound = TransportCameraDevice::kMaxPendingEvents;
    auto log = recorder->waitFor(2 + bound + 1);
    // waitFor returns as soon as enough entries exist. Another pass through the queue and a fresh
    // snapshot let surplus events show up, so the exact size check below means something.
    queue->sync([] {});
    log = recorder->waitFor(0);
    ASSERT_EQ(log.size(), 2 + bound + 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "event:16"), static_cast<long>(bound));
    // The answer does not wait for the backlog.
    const auto answer = std::find(log.begin(), log.end(), "answer");
    ASSERT_NE(answer, log.end());
    // "opened" and "ready" have indexes 0 and 1, so index 4 allows no more than two events ahead
    // of the answer.
    EXPECT_LE(answer - log.begin(), 2 + 2);

    // Once worked off, the next events get through again; repeats of the
    // newest waiting event fold into it.
    queue->async([] { std::this_thread::sleep_for(50ms); });
    // Five equal events and one different one arrive while the queue sleeps, so six calls must end
    // in two deliveries. Their size of 20 tells them apart from the 16-byte events of the flood.
    for (int i = 0; i < 5; ++i)
        onEvent(event(7, 20));
    onEvent(event(8, 20));
    queue->sync([] {});
    queue->sync([] {});
    log = recorder->waitFor(2 + bound + 1 + 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "event:20"), 2);
}

} // namespace
} // namespace lumeport
