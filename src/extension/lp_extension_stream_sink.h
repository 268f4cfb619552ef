#pragma once

#include "common/dispatch_queue.h"
#include "extension/extension_environment.h"
#include "extension/virtual_camera_host.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lumeport {

class LPExtensionDevice;

// Owner of the sink stream the background application writes. Only the
// background application at its install location may start it, and only
// while it stays so: the host asks again while its link lives. While it
// runs, a strict 1/60 s timer on its own queue pulls at most one frame per
// tick from the authorized client, hands it to the device's relay callback
// and reports it back to the host as shown. While the host hands each sink
// frame to the source on its own, a pull would find nothing: the timer is
// stopped then, and runs again once frames wait for pulls.
class LPExtensionStreamSink final : public StreamSource, public std::enable_shared_from_this<LPExtensionStreamSink> {
public:
    using ConsumeSampleBuffer = std::function<void(const SampleBuffer&)>;

    static constexpr std::chrono::nanoseconds kPullInterval{16'666'667};

    static std::shared_ptr<LPExtensionStreamSink> create(std::string localizedName, std::string streamID,
                                                         StreamFormat streamFormat,
                                                         std::weak_ptr<LPExtensionDevice> device,
                                                         ExtensionEnvironment environment);

    StreamDescription streamDescription() const;
    const std::string& streamID() const { return streamID_; }

    std::vector<StreamFormat> formats() const override;
    std::set<StreamProperty> availableProperties() const override;
    StreamProperties streamProperties(const std::set<StreamProperty>& properties) const override;
    void setStreamProperties(const StreamProperties& properties) override;
    bool authorizedToStartStream(const ExtensionClient& client) override;
    bool stillAuthorized(const ExtensionClient& client) override;
    void startStream() override;
    void stopStream() override;

    // The device's relay callback; an empty function removes it.
    void setConsumeSampleBuffer(ConsumeSampleBuffer consume);
    // Whether the host relays the sink's frames itself (no pulls needed).
    void setHostRelays(bool relays);

    int activeFormatIndex() const { return activeFormatIndex_.load(); }
    // The client last authorized to start the sink; kept after a stop,
    // forgotten once it is no longer authorized.
    std::optional<ExtensionClient> client() const;
    bool isPulling() const;

private:
    LPExtensionStreamSink(std::string localizedName, std::string streamID, StreamFormat streamFormat,
                          std::weak_ptr<LPExtensionDevice> device, ExtensionEnvironment environment);
    std::shared_ptr<LPExtensionDevice> deviceSource() const;
    // Why the client may not feed the sink; nothing when it may.
    std::optional<std::string> refusalOf(const ExtensionClient& client) const;
    void startSubscribe();
    void stopSubscribe();
    // Pulls while started and the host does not relay; stopped otherwise.
    void updatePulls();
    void subscribe();

    mutable std::mutex mutex_; // guards consumeSampleBuffer_, client_, timer_, started_, hostRelays_
    std::shared_ptr<const ConsumeSampleBuffer> consumeSampleBuffer_;
    const std::string localizedName_;
    const std::string streamID_;
    const std::weak_ptr<LPExtensionDevice> device_;
    const StreamFormat streamFormat_;
    std::optional<ExtensionClient> client_;
    std::shared_ptr<DispatchTimerSource> timer_;
    bool started_ = false;
    bool hostRelays_ = false;
    const ExtensionEnvironment environment_;
    const std::shared_ptr<DispatchQueue> timerQueue_;
    std::atomic<int> activeFormatIndex_{0};
};

} // namespace lumeport
