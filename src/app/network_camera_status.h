#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

// What the running background application sees at each network camera
// address it watches. It keeps this in a small file of the session's
// runtime folder, rewritten whole on every change, for --list-cameras.
struct NetworkCameraStatus {
    static constexpr const char* kFileName = "network-cameras.json";

    struct Camera {
        std::string address;
        // "connecting", "connected", "refused" or "unreachable".
        std::string state;
        // The camera's name while connected.
        std::string cameraName;
        // Why the last attempt failed.
        std::string detail;
        // Connected and its session open: the camera in use.
        bool inUse = false;
        // Given with --camera for this run only, not remembered.
        bool thisRunOnly = false;

        bool operator==(const Camera&) const = default;
    };

    // The process that wrote the file.
    long pid = 0;
    std::vector<Camera> cameras;

    std::string serialize() const;
    // nullopt for text that is not such a document.
    static std::optional<NetworkCameraStatus> parse(std::string_view text);
};

// The text --list-cameras prints: each remembered address and, when an
// instance runs (running is its status), the state it sees there, then the
// addresses it watches for this run only.
std::string describeNetworkCameras(const std::vector<std::string>& remembered,
                                   const std::optional<NetworkCameraStatus>& running);

} // namespace lumeport
