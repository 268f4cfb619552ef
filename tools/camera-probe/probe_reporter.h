#pragma once

#include "camera_traffic_observer.h"
#include "streaming_driver.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace lumeport::probe {

// Prints what the probe sees, one line each, stamped with the seconds
// since the probe started: cameras found and lost, session changes,
// events, every command exchange and every live-view state change. Lines
// come from several threads; each is written whole.
class ProbeReporter final : public CameraTrafficObserver {
public:
    explicit ProbeReporter(std::FILE* out);

    void print(std::string_view line);
    void stateChanged(const StreamingDriver::Snapshot& snapshot);

    // Exchanges seen, and those of them that brought a live-view frame.
    int exchanges() const { return exchanges_; }
    int frames() const { return frames_; }
    int camerasFound() const { return camerasFound_; }
    // The last failure to open a session; empty when none failed.
    std::string sessionFailure() const;
    // A session was opened and became ready at some point.
    bool sessionOpened() const { return sessionOpened_; }

    void cameraAdded(const CameraDevice& camera) override;
    void cameraRemoved(const CameraDevice& camera) override;
    void sessionChanged(const CameraDevice& camera, const std::string& what,
                        const std::optional<CameraError>& error) override;
    void eventReceived(const CameraDevice& camera, const std::vector<std::uint8_t>& eventContainer) override;
    void exchangeCompleted(const CameraDevice& camera, const PtpExchange& exchange) override;

private:
    std::FILE* const out_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::atomic<int> exchanges_{0};
    std::atomic<int> frames_{0};
    std::atomic<int> camerasFound_{0};
    std::atomic<bool> sessionOpened_{false};
    mutable std::mutex failureMutex_;
    std::string sessionFailure_;
};

} // namespace lumeport::probe
