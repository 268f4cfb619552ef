#pragma once

#include <chrono>
#include <utility>

#include "camera/corvane_camera_model.h"
#include "sim_script.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::sim {

struct SimConfig {
    std::string model{rawValue(CorvaneCameraModel::y8)};
    std::string manufacturer = "Corvane Corporation";
    std::string name; // friendly name; the model when empty
    std::string serial = "0000001";
    // Live-view pictures a second; 0: a new picture for every request.
    // At a fixed rate a request gets the newest picture, which repeats
    // until the next one is due.
    double frameRate = 0;
    // Live-view pictures of this size whatever size the application sets,
    // with the pattern of the set size in their centre; 0 x 0: the set
    // size.
    int pictureWidth = 0;
    int pictureHeight = 0;
    // Pictures ready before they are asked for, as a camera's own encoder
    // has them, instead of encoded when asked for (which delays the answer
    // by the encoding time). Always so for larger pictures.
    bool readyPictures = false;
};

// Ready pictures come from a loop of this many, made once per set size and
// served in turn: their counters go round.
inline constexpr std::uint64_t kPictureLoopLength = 120;

struct SimEvent {
    std::uint16_t code = 0;
    std::vector<std::uint32_t> parameters;
};

struct SimAnswer {
    std::uint16_t code = 0;
    std::vector<std::uint32_t> parameters;
    std::optional<std::vector<std::uint8_t>> dataIn;
    // Events to send once the response is out.
    std::vector<SimEvent> events;
};

// The camera behind the simulator: session, device properties, live view.
// It knows nothing about the network; the server feeds it operations.
class SimCamera {
public:
    SimCamera(SimConfig config, SimScript script);

    // A new connection: no session, live view off.
    void connectionStarted();
    SimAnswer handle(std::uint16_t code, const std::vector<std::uint32_t>& parameters,
                     const std::optional<std::vector<std::uint8_t>>& dataOut, std::int64_t msSinceConnection);

    const SimConfig& config() const { return config_; }
    const SimScript& script() const { return script_; }
    std::vector<std::uint8_t> deviceInfo() const;
    bool liveViewOn() const { return liveViewOn_; }
    // The counter painted on the live-view picture the last answer carried
    // (its frame number, modulo kPictureLoopLength for looped pictures),
    // taken once; absent when the last answer carried none.
    std::optional<std::uint64_t> takeServedFrame() { return std::exchange(servedFrame_, std::nullopt); }

private:
    std::optional<std::uint16_t> scriptedCode(std::uint16_t code, const std::vector<std::uint32_t>& parameters);
    SimAnswer getProperty(std::uint32_t property, std::int64_t ms);
    SimAnswer setProperty(std::uint32_t property, const std::optional<std::vector<std::uint8_t>>& dataOut);
    SimAnswer liveViewFrame(bool extended, std::int64_t ms);
    static void declareSize(std::vector<std::uint8_t>& jpeg, int width, int height);
    const std::vector<std::uint8_t>& loopedPicture(int width, int height, int viewWidth, int viewHeight);

    SimConfig config_;
    SimScript script_;
    std::vector<int> overrideSeen_;
    bool sessionOpen_ = false;
    bool liveViewOn_ = false;
    int deviceReadyBusyLeft_ = 0;
    std::uint64_t frame_ = 0;
    std::uint64_t framesThisLiveView_ = 0;
    // At a fixed rate: when the pictures started, and the last one encoded.
    std::chrono::steady_clock::time_point firstFrameAt_ = std::chrono::steady_clock::now();
    std::optional<std::uint64_t> servedFrame_;
    std::optional<std::uint64_t> encodedFrame_;
    int encodedWidth_ = 0;
    std::vector<std::uint8_t> encodedJpeg_;
    // The loop of pictures and the set width it was made for.
    std::vector<std::vector<std::uint8_t>> loopedPictures_;
    int loopViewWidth_ = 0;
    std::uint8_t imageSize_ = 0x02;
    std::uint8_t compression_ = 0x05;
    std::uint8_t applicationMode_ = 0x00;
};

} // namespace lumeport::sim
