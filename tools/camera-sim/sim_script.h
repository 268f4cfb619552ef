#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport::sim {

// What a JSON script makes the simulated camera do. Times are measured
// from the start of the current connection.
struct SimScript {
    struct ProhibitionStep {
        std::int64_t atMs = 0;
        std::uint32_t value = 0;
    };
    struct ResponseOverride {
        std::uint16_t operation = 0;
        // Only requests whose first parameter matches, when given.
        std::optional<std::uint32_t> parameter;
        std::uint16_t code = 0;
        // Requests answered normally before the override starts.
        int skip = 0;
        // How many requests get the code; absent means every one.
        std::optional<int> times;
    };
    struct Delay {
        std::optional<std::uint16_t> operation; // absent: every operation
        int ms = 0;
    };
    struct Disconnect {
        std::optional<std::int64_t> afterMs;
        std::optional<int> afterOperations;
    };
    struct Event {
        std::int64_t atMs = 0;
        std::uint16_t code = 0;
        std::vector<std::uint32_t> parameters;
    };
    // Events sent without pause, each with a new first parameter.
    struct EventFlood {
        std::int64_t fromMs = 0;
        std::optional<std::int64_t> untilMs;
        std::uint16_t code = 0x4006;
    };

    std::vector<ProhibitionStep> prohibition;
    std::vector<ResponseOverride> responses;
    std::vector<Delay> delays;
    std::vector<Disconnect> disconnects;
    std::vector<Event> events;
    std::optional<EventFlood> eventFlood;
    // Live-view JPEGs whose frame header declares 16000x16000 pixels.
    bool bombFrames = false;
    // Live-view headers holding a JPEG start marker before the real one.
    bool strayJpegStart = false;
    std::optional<int> dropLiveViewAfterFrames;
    int deviceReadyBusy = 0;
    std::uint8_t cameraLiveViewStatus = 0;

    // Parses the script text; throws std::runtime_error with the reason.
    static SimScript parse(const std::string& json);
    static SimScript load(const std::string& path);

    // The prohibition value in force at the given time.
    std::uint32_t prohibitionAt(std::int64_t ms) const;
};

} // namespace lumeport::sim
