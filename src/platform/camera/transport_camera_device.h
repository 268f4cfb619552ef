#pragma once

#include "common/dispatch_queue.h"
#include "platform/camera/ptp_transport.h"
#include "ptp/camera_device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace lumeport {

struct CameraIdentity {
    std::optional<std::string> name;
    std::optional<std::string> serialNumber;
    std::uint32_t locationID = 0;
    std::string description;
    std::uint32_t capabilities = CameraCapability::CanAcceptPTPCommands;
};

// A CameraDevice over a PtpTransport. A worker thread runs the session
// requests and the commands one at a time, in request order: it opens the
// session with OpenSession (session 1, transaction 0), numbers the
// following transactions from 1, and rebuilds each response as a USB
// response container. Delegate calls and completions are posted to the
// camera callback queue.
//
// Camera events wait in a small inbox for the callback queue: an event equal
// to the newest waiting one is folded into it, and beyond kMaxPendingEvents
// further events are dropped (one warning per burst: drops less than a
// second apart), so a camera that sends
// events without pause neither grows memory nor holds up the frames. The
// inbox hands the callback queue one event at a time.
class TransportCameraDevice final : public CameraDevice,
                                    public std::enable_shared_from_this<TransportCameraDevice> {
public:
    static constexpr std::uint32_t kSessionID = 1;
    static constexpr std::size_t kMaxPendingEvents = 32;
    static constexpr std::chrono::seconds kBurstGap{1};

    static std::shared_ptr<TransportCameraDevice> create(CameraIdentity identity,
                                                         std::shared_ptr<PtpTransport> transport,
                                                         std::shared_ptr<DispatchQueue> callbackQueue,
                                                         std::chrono::milliseconds transactionTimeout);
    ~TransportCameraDevice() override;

    std::optional<std::string> name() const override { return identity_.name; }
    std::uint32_t capabilities() const override { return identity_.capabilities; }
    std::string description() const override { return identity_.description; }
    std::optional<std::string> serialNumberString() const override { return identity_.serialNumber; }
    std::uint32_t usbLocationID() const override { return identity_.locationID; }

    void setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate) override;
    void requestOpenSession() override;
    void requestCloseSession() override;
    void requestSendPTPCommand(std::vector<std::uint8_t> command, std::optional<std::vector<std::uint8_t>> outData,
                               PTPCommandCompletion completion) override;

    // Starts the worker and the transport's events. onLost runs (once, on
    // a backend thread) when the transport breaks; the owner then calls
    // markRemoved().
    void start(std::function<void(const std::string&)> onLost);
    // Tells observer, on the device's worker thread, each time its PTP
    // session opens (true) or closes on request (false). No call follows
    // markRemoved() or release().
    void setSessionObserver(std::function<void(bool open)> observer);
    // The camera is gone: queued commands complete without response, an
    // open session is reported closed, then the device reports removal.
    void markRemoved(const std::string& why);
    // The camera is let go while it still answers: after the commands
    // already queued, an open session is closed with CloseSession (waiting
    // at most timeout) and reported closed; then as markRemoved(). Session
    // openings requested from now on fail.
    void release(const std::string& why, std::chrono::milliseconds timeout);

private:
    struct OpenJob {};
    struct CloseJob {};
    // Closes an open session, then tells release() it may go on.
    struct ReleaseJob {
        std::shared_ptr<std::promise<void>> closed;
    };
    struct CommandJob {
        std::vector<std::uint8_t> command;
        std::optional<std::vector<std::uint8_t>> outData;
        PTPCommandCompletion completion;
    };
    using Job = std::variant<OpenJob, CloseJob, ReleaseJob, CommandJob>;

    TransportCameraDevice(CameraIdentity identity, std::shared_ptr<PtpTransport> transport,
                          std::shared_ptr<DispatchQueue> callbackQueue, std::chrono::milliseconds timeout);

    void enqueue(Job job);
    void workerBody();
    void run(OpenJob&);
    void run(CloseJob&);
    void run(ReleaseJob& job);
    void run(CommandJob& job);
    void failCommand(CommandJob& job, const std::string& why);
    std::uint32_t nextTransactionID();
    void transportBroke(const std::string& why);
    // Transport thread: an event for the inbox.
    void eventArrived(std::vector<std::uint8_t> event);
    // Callback queue: the oldest waiting event to the delegate.
    void deliverNextEvent();
    // Posts work that gets the delegate and this device, if both still exist.
    void postToDelegate(std::function<void(CameraDeviceDelegate&, const std::shared_ptr<CameraDevice>&)> call);

    const CameraIdentity identity_;
    const std::shared_ptr<PtpTransport> transport_;
    const std::shared_ptr<DispatchQueue> callbackQueue_;
    const std::chrono::milliseconds timeout_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::weak_ptr<CameraDeviceDelegate> delegate_;
    bool stopping_ = false;
    bool removed_ = false;
    bool releasing_ = false;

    // Tells the owner once that the transport broke. The transport's
    // threads hold this, never the device, so the device is never
    // destroyed on a thread it has to join.
    struct LostRelay {
        std::mutex mutex;
        std::function<void(const std::string&)> onLost;
        void fire(const std::string& why);
    };
    const std::shared_ptr<LostRelay> lostRelay_ = std::make_shared<LostRelay>();

    struct EventInbox {
        std::mutex mutex;
        std::deque<std::vector<std::uint8_t>> pending;
        // A delivery is posted to the callback queue.
        bool deliveryPosted = false;
        // Events dropped so far, and when the last one was: drops less than
        // kBurstGap apart make one burst.
        std::uint64_t dropped = 0;
        std::chrono::steady_clock::time_point lastDrop;
    };
    EventInbox events_;
    // The session observer; called under its mutex so that markRemoved()
    // returns only once no call is under way.
    std::mutex sessionObserverMutex_;
    std::function<void(bool)> sessionObserver_;
    void tellSession(bool open);

    // Set and cleared by the worker; markRemoved() takes it to report the
    // session closed exactly once.
    std::atomic<bool> sessionOpen_{false};
    // Worker-thread state.
    std::uint32_t lastTransactionID_ = 0;
    std::thread worker_;
};

} // namespace lumeport
