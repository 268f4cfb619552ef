/*
 * Turns a transport that blocks for each transaction into a camera device that answers later
 * through callbacks. Requests become jobs in one queue, and a single worker thread runs them in
 * order, so transactions do not overlap and the session state follows the order of the requests.
 * Results, errors and camera events go out through the callback queue. Jobs queued before start()
 * wait until it creates the worker. release() lets queued work and the session finish before the
 * device is removed, whereas markRemoved() drops waiting jobs at once.
 */
#include "platform/camera/transport_camera_device.h"

#include "common/log.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_container.h"
#include "ptp/ptp_response_code.h"

#include <utility>

namespace lumeport {

namespace {

constexpr std::uint16_t kResponseOK = rawValue(PTPResponseCode::PTPResponseCodeOK);
constexpr std::uint16_t kResponseSessionAlreadyOpen = rawValue(PTPResponseCode::PTPResponseCodeSessionAlreadyOpen);

// Goes from the highest four bits to the lowest and keeps leading zeros, so 0x00A5 is written as
// "0x00A5".
std::string hex16(std::uint16_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 0xF];
    return text;
}

} // namespace

// The callbacks below rely on weak_from_this(), which finds the device only when a shared_ptr owns
// it, so the new object goes straight into one.
std::shared_ptr<TransportCameraDevice> TransportCameraDevice::create(CameraIdentity identity,
                                                                     std::shared_ptr<PtpTransport> transport,
                                                                     std::shared_ptr<DispatchQueue> callbackQueue,
                                                                     std::chrono::milliseconds transactionTimeout)
{
    return std::shared_ptr<TransportCameraDevice>(new TransportCameraDevice(
        std::move(identity), std::move(transport), std::move(callbackQueue), transactionTimeout));
}

TransportCameraDevice::TransportCameraDevice(CameraIdentity identity, std::shared_ptr<PtpTransport> transport,
                                             std::shared_ptr<DispatchQueue> callbackQueue,
                                             std::chrono::milliseconds timeout)
    : identity_(std::move(identity)), transport_(std::move(transport)), callbackQueue_(std::move(callbackQueue)),
      timeout_(timeout)
{
}

TransportCameraDevice::~TransportCameraDevice()
{
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Makes a transaction the worker is blocked in return, so the join does not have to wait for
    // its time-out.
    transport_->close();
    if (worker_.joinable()) {
        // The last reference can be dropped by the worker itself.
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
}

void TransportCameraDevice::start(std::function<void(const std::string&)> onLost)
{
    {
        // The handler is stored before the transport starts, because a transport thread may report
        // a loss right away.
        std::lock_guard lock(lostRelay_->mutex);
        lostRelay_->onLost = std::move(onLost);
    }
    // The event handler holds a weak reference, so the transport does not keep the device alive.
    // The loss handler shares the relay instead and needs no device at all.
    std::weak_ptr<TransportCameraDevice> weak = weak_from_this();
    transport_->start(
        [weak](std::vector<std::uint8_t> event) {
            if (std::shared_ptr<TransportCameraDevice> self = weak.lock())
                self->eventArrived(std::move(event));
        },
        [relay = lostRelay_](const std::string& why) { relay->fire(why); });
    worker_ = std::thread([this] { workerBody(); });
}

void TransportCameraDevice::eventArrived(std::vector<std::uint8_t> event)
{
    bool post = false;
    bool firstDrop = false;
    {
        std::lock_guard lock(events_.mutex);
        // Only the newest waiting event is compared, which keeps the order of changes: A, A
        // becomes one event, but A, B, A stays three.
        if (!events_.pending.empty() && events_.pending.back() == event)
            return; // the same news as the newest waiting event
        if (events_.pending.size() >= kMaxPendingEvents) {
            // A burst goes on until a second passes without a drop.
            const auto now = std::chrono::steady_clock::now();
            // The gap is measured from the latest drop, not from the start of the burst. With a
            // gap of one second, drops at 0, 0.4 and 3 seconds give a message for the first and
            // the third.
            firstDrop = events_.dropped++ == 0 || now - events_.lastDrop > kBurstGap;
            events_.lastDrop = now;
        } else {
            events_.pending.push_back(std::move(event));
            // The exchange yields the old flag, so an event posts a delivery only when none is
            // under way. Otherwise the running chain of deliveries picks it up.
            post = !std::exchange(events_.deliveryPosted, true);
        }
    }
    // Written whatever the logging switch says, once per burst.
    if (firstDrop)
        Log::notice(identity_.description + ": the camera sends events faster than they are handled; " +
                    "dropping them until the backlog of " + std::to_string(kMaxPendingEvents) + " is worked off");
    if (post) {
        std::weak_ptr<TransportCameraDevice> weak = weak_from_this();
        callbackQueue_->async([weak] {
            if (std::shared_ptr<TransportCameraDevice> self = weak.lock())
                self->deliverNextEvent();
        });
    }
}

void TransportCameraDevice::deliverNextEvent()
{
    std::vector<std::uint8_t> event;
    bool more = false;
    {
        std::lock_guard lock(events_.mutex);
        if (events_.pending.empty()) {
            events_.deliveryPosted = false;
            return;
        }
        event = std::move(events_.pending.front());
        events_.pending.pop_front();
        more = !events_.pending.empty();
        // The flag is cleared under the same lock that saw the list empty, so an event arriving
        // next posts a new delivery and is not left waiting.
        if (!more) events_.deliveryPosted = false;
    }
    // The delegate is copied under the lock but called outside it, so it may call back into
    // methods that take mutex_.
    std::shared_ptr<CameraDeviceDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
    }
    if (delegate)
        delegate->cameraDidReceivePTPEvent(shared_from_this(), event);
    // One event per turn of the queue: completions and frames waiting
    // behind the events get their turn in between.
    if (more) {
        std::weak_ptr<TransportCameraDevice> weak = weak_from_this();
        callbackQueue_->async([weak] {
            if (std::shared_ptr<TransportCameraDevice> self = weak.lock())
                self->deliverNextEvent();
        });
    }
}

void TransportCameraDevice::setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void TransportCameraDevice::requestOpenSession() { enqueue(OpenJob{}); }

void TransportCameraDevice::requestCloseSession() { enqueue(CloseJob{}); }

void TransportCameraDevice::requestSendPTPCommand(std::vector<std::uint8_t> command,
                                                  std::optional<std::vector<std::uint8_t>> outData,
                                                  PTPCommandCompletion completion)
{
    enqueue(CommandJob{std::move(command), std::move(outData), std::move(completion)});
}

// Accepts a job unless the device is removed or, during a release, the job would open a session.
// Close requests and commands are still queued during a release. Once the device is removed, a
// command is answered with an error, while open and close requests are dropped without an answer.
// The job is moved only when it is accepted, so it is still intact for the failure path.
void TransportCameraDevice::enqueue(Job job)
{
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        refused = releasing_ && !removed_ && std::holds_alternative<OpenJob>(job);
        if (!refused && !removed_) {
            jobs_.push_back(std::move(job));
            wake_.notify_all();
            return;
        }
    }
    // A device being let go opens no new session.
    if (refused) {
        postToDelegate([](CameraDeviceDelegate& delegate, const std::shared_ptr<CameraDevice>& device) {
            delegate.deviceDidOpenSession(device, CameraError{"the camera is being let go"});
        });
        return;
    }
    // A device that is gone answers at once, still on the callback thread.
    if (auto* command = std::get_if<CommandJob>(&job))
        failCommand(*command, "the camera is gone");
}

void TransportCameraDevice::workerBody()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping wins over waiting jobs: whatever is still queued is discarded unanswered.
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so new requests can be queued while a transaction blocks.
        std::visit([this](auto& item) { run(item); }, job);
    }
}

// Gives 1 for the first transaction after an open and skips 0 and 0xFFFFFFFF, which PTP reserves:
// after 0xFFFFFFFE comes 1 again. Only the worker's jobs call it, so the counter needs no lock.
std::uint32_t TransportCameraDevice::nextTransactionID()
{
    ++lastTransactionID_;
    if (lastTransactionID_ == 0 || lastTransactionID_ == 0xFFFFFFFFu)
        lastTransactionID_ = 1;
    return lastTransactionID_;
}

void TransportCameraDevice::run(OpenJob&)
{
    // A repeated open is answered as a success without touching the camera, so the caller still
    // gets both callbacks.
    if (sessionOpen_) {
        postToDelegate([](CameraDeviceDelegate& delegate, const std::shared_ptr<CameraDevice>& device) {
            delegate.deviceDidOpenSession(device, std::nullopt);
            delegate.deviceDidBecomeReady(device);
        });
        return;
    }
    std::optional<std::string> failure = transport_->prepareSession();
    if (!failure) {
        // A camera that says the session is already open counts as opened. Any other code, or no
        // response, is a failure, and endSession() then undoes the successful prepareSession().
        const PTPOperationRequest open(PTPOperationCode::OpenSession, {kSessionID});
        PtpTransactionResult result = transport_->transact(open, std::nullopt, timeout_);
        if (!result.response)
            failure = "OpenSession got no response: " + result.failure;
        else if (result.response->responseCode != kResponseOK &&
                 result.response->responseCode != kResponseSessionAlreadyOpen)
            failure = "OpenSession answered " + hex16(result.response->responseCode);
        if (failure)
            transport_->endSession();
        if (!result.transportUsable)
            transportBroke(result.failure);
    }
    if (failure) {
        Log::error(identity_.description + ": the session could not be opened: " + *failure);
        // The transport is asked here on the worker, while its answer still belongs to this
        // attempt, and not later when the callback runs.
        postToDelegate([error = CameraError{*failure, transport_->heldByAnotherProcess()}](CameraDeviceDelegate& delegate,
                                                       const std::shared_ptr<CameraDevice>& device) {
            delegate.deviceDidOpenSession(device, error);
        });
        return;
    }
    sessionOpen_ = true;
    tellSession(true);
    // Restarts the numbering, so the first command of the session gets transaction 1.
    lastTransactionID_ = 0;
    Log::info(identity_.description + ": session open");
    postToDelegate([](CameraDeviceDelegate& delegate, const std::shared_ptr<CameraDevice>& device) {
        delegate.deviceDidOpenSession(device, std::nullopt);
        delegate.deviceDidBecomeReady(device);
    });
}

void TransportCameraDevice::run(CloseJob&)
{
    std::optional<CameraError> error;
    // Taking the flag with an exchange lets either this job or markRemoved() see the open session,
    // not both, so its end is handled once. Without an open session the delegate is still told
    // that it closed, with no error.
    if (sessionOpen_.exchange(false)) {
        const PTPOperationRequest close(PTPOperationCode::CloseSession, nextTransactionID(), {});
        PtpTransactionResult result = transport_->transact(close, std::nullopt, timeout_);
        // Only a missing response is an error; the response code is not looked at. The transport's
        // side of the session is ended in either case.
        if (!result.response)
            error = CameraError{"CloseSession got no response: " + result.failure};
        transport_->endSession();
        if (!result.transportUsable)
            transportBroke(result.failure);
        tellSession(false);
    }
    Log::info(identity_.description + ": session closed");
    postToDelegate([error](CameraDeviceDelegate& delegate, const std::shared_ptr<CameraDevice>& device) {
        delegate.deviceDidCloseSession(device, error);
    });
}

// Runs the close directly instead of queuing it, so the promise is fulfilled only after the close
// transaction has ended.
void TransportCameraDevice::run(ReleaseJob& job)
{
    if (sessionOpen_) {
        CloseJob close;
        run(close);
    }
    job.closed->set_value();
}

// Blocks the caller until the session is closed or the timeout passes, then removes the device
// either way. It must not be called on the worker thread, which could not run the job it is
// waiting for. On a removed device it returns at once.
void TransportCameraDevice::release(const std::string& why, std::chrono::milliseconds timeout)
{
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    {
        std::lock_guard lock(mutex_);
        if (removed_)
            return;
        releasing_ = true;
        // The promise is shared with the job, so the worker can still fulfil it after the wait
        // here has timed out and returned.
        jobs_.push_back(ReleaseJob{closed});
    }
    wake_.notify_all();
    // The queued commands run first, each bounded by the transaction time-out.
    if (done.wait_for(timeout) != std::future_status::ready)
        Log::error(identity_.description + ": the session did not close in time");
    markRemoved(why);
}

// Takes only the code and parameters from the caller's container; its transaction ID is replaced
// by the next one of this session. Commands that fail the checks use up no number.
void TransportCameraDevice::run(CommandJob& job)
{
    auto block = parsePTPBlock(job.command, PTPContainerType::Command, kPTPMaxOperationParameters);
    if (!block) {
        failCommand(job, "malformed command container");
        return;
    }
    if (job.outData && job.outData->size() > kPtpMaxDataPhaseSize) {
        failCommand(job, "data-out phase too large");
        return;
    }
    const PTPOperationRequest request(block->code, nextTransactionID(), std::move(block->parameters));
    PtpTransactionResult result = transport_->transact(request, job.outData, timeout_);
    // Tested apart from the response, since a transaction may bring a response and still leave the
    // transport unusable.
    if (!result.transportUsable)
        transportBroke(result.failure);
    if (!result.response) {
        Log::error(identity_.description + ": " + hex16(request.operationCode) + " ended without response: " +
                   result.failure);
        failCommand(job, result.failure);
        return;
    }
    // Built from the renumbered request, so the completion sees the command with the transaction
    // ID that was used. failCommand() hands back the caller's own bytes instead.
    std::vector<std::uint8_t> sent = request.commandBuffer();
    std::vector<std::uint8_t> response =
        encodePTPBlock(PTPContainerType::Response, result.response->responseCode, result.response->transactionID,
                       result.response->parameters);
    callbackQueue_->async([completion = std::move(job.completion), sent = std::move(sent),
                           dataIn = std::move(result.dataIn), response = std::move(response)] {
        completion(sent, dataIn, response, std::nullopt);
    });
}

void TransportCameraDevice::failCommand(CommandJob& job, const std::string& why)
{
    callbackQueue_->async([completion = std::move(job.completion), sent = std::move(job.command), why] {
        completion(sent, {}, {}, CameraError{why});
    });
}

void TransportCameraDevice::setSessionObserver(std::function<void(bool open)> observer)
{
    std::lock_guard lock(sessionObserverMutex_);
    sessionObserver_ = std::move(observer);
}

// The observer runs with the mutex held, so when markRemoved() clears it from another thread, it
// first waits for a call in progress.
void TransportCameraDevice::tellSession(bool open)
{
    std::lock_guard lock(sessionObserverMutex_);
    if (sessionObserver_)
        sessionObserver_(open);
}

// Taking the handler out under the lock makes it fire at most once, even when the transport and
// the worker report the same loss. It is called after the lock is released because it may lead to
// markRemoved(), which takes this mutex.
void TransportCameraDevice::LostRelay::fire(const std::string& why)
{
    std::function<void(const std::string&)> call;
    {
        std::lock_guard lock(mutex);
        call = std::exchange(onLost, nullptr);
    }
    if (call)
        call(why);
}

void TransportCameraDevice::transportBroke(const std::string& why) { lostRelay_->fire(why); }

// Final and done once: later calls return at the first test. Setting removed_ and emptying the
// queue under one lock means that no job can slip in between and stay unanswered by enqueue().
void TransportCameraDevice::markRemoved(const std::string& why)
{
    std::deque<Job> pending;
    {
        std::lock_guard lock(mutex_);
        if (removed_)
            return;
        removed_ = true;
        pending.swap(jobs_);
    }
    {
        // Cleared before the transport is closed, so a transaction broken off by that close is not
        // reported as a lost camera.
        std::lock_guard lock(lostRelay_->mutex);
        lostRelay_->onLost = nullptr;
    }
    {
        std::lock_guard lock(sessionObserverMutex_);
        sessionObserver_ = nullptr;
    }
    transport_->close();
    // Only commands have a completion to answer. Waiting open and close requests get no reply of
    // their own; the removal reported below stands for them.
    for (Job& job : pending) {
        if (auto* command = std::get_if<CommandJob>(&job))
            failCommand(*command, "the camera is gone");
    }
    const bool wasOpen = sessionOpen_.exchange(false);
    postToDelegate([why, wasOpen](CameraDeviceDelegate& delegate, const std::shared_ptr<CameraDevice>& device) {
        if (wasOpen)
            delegate.deviceDidCloseSession(device, CameraError{why});
        delegate.deviceDidRemove(device);
    });
}

// Looks up the delegate when the call runs, not when it is posted, so a delegate set in between
// gets it. The call is dropped when the device or the delegate is gone by then.
void TransportCameraDevice::postToDelegate(
    std::function<void(CameraDeviceDelegate&, const std::shared_ptr<CameraDevice>&)> call)
{
    std::weak_ptr<TransportCameraDevice> weak = weak_from_this();
    callbackQueue_->async([this, weak, call = std::move(call)] {
        // Holding this reference keeps the device alive for the whole call, which is what makes
        // using the captured this valid below.
        std::shared_ptr<TransportCameraDevice> self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<CameraDeviceDelegate> delegate;
        {
            std::lock_guard lock(mutex_);
            delegate = delegate_.lock();
        }
        if (delegate)
            call(*delegate, self);
    });
}

} // namespace lumeport
