/*
 * Turns the status of the watched cameras into JSON and back, and lays out the text that sets it
 * against the remembered addresses. Writing and reading use the same key names, so a key renamed
 * on one side has to be renamed on the other, or its value is taken as missing. The describing
 * part works with a parsed status or with none, and matches cameras to remembered addresses by
 * exact spelling.
 */
#include "app/network_camera_status.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumeport {

std::string NetworkCameraStatus::serialize() const {
    nlohmann::json entries = nlohmann::json::array();
    for (const Camera& camera : cameras) {
        entries.push_back({{"address", camera.address},
                           {"state", camera.state},
                           {"camera", camera.cameraName},
                           {"detail", camera.detail},
                           {"inUse", camera.inUse},
                           {"thisRunOnly", camera.thisRunOnly}});
    }
    return nlohmann::json{{"pid", pid}, {"cameras", entries}}.dump(2) + "\n";
}

std::optional<NetworkCameraStatus> NetworkCameraStatus::parse(std::string_view text) {
    // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
    // ends at the next check.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto pid = document.find("pid");
    const auto cameras = document.find("cameras");
    if (pid == document.end() || !pid->is_number_integer() || cameras == document.end() || !cameras->is_array())
        return std::nullopt;
    NetworkCameraStatus status;
    status.pid = pid->get<long>();
    for (const auto& entry : *cameras) {
        if (!entry.is_object()) return std::nullopt;
        Camera camera;
        // A missing key or a value of another type reads as empty text. Of the four texts only the
        // address is required: without it the whole document is turned down, further below.
        const auto text = [&](const char* key) {
            const auto value = entry.find(key);
            return value != entry.end() && value->is_string() ? value->get<std::string>() : std::string();
        };
        camera.address = text("address");
        camera.state = text("state");
        camera.cameraName = text("camera");
        camera.detail = text("detail");
        const auto flag = [&](const char* key) {
            const auto value = entry.find(key);
            return value != entry.end() && value->is_boolean() && value->get<bool>();
        };
        camera.inUse = flag("inUse");
        camera.thisRunOnly = flag("thisRunOnly");
        if (camera.address.empty()) return std::nullopt;
        status.cameras.push_back(std::move(camera));
    }
    return status;
}

namespace {

// Adds the name or the reason to the state: "connected" with the name X and in use gives
// "connected: X, in use". A state without such an addition is printed as it stands.
std::string stateText(const NetworkCameraStatus::Camera& camera) {
    if (camera.state == "connected")
        return (camera.cameraName.empty() ? "connected" : "connected: " + camera.cameraName) +
               (camera.inUse ? ", in use" : "");
    if ((camera.state == "refused" || camera.state == "unreachable") && !camera.detail.empty())
        return camera.state + " (" + camera.detail + ")";
    return camera.state;
}

} // namespace

std::string describeNetworkCameras(const std::vector<std::string>& remembered,
                                   const std::optional<NetworkCameraStatus>& running) {
    std::string text;
    if (remembered.empty()) {
        text += "No network cameras are remembered; add one with: corvane-lumeport --add-camera ptpip://HOST[:PORT]\n";
    }
    // One width for both groups of addresses, so that the states line up. It has to cover each
    // address printed below: the padding is an unsigned subtraction, and a longer address would
    // wrap it round to a huge count.
    std::size_t width = 0;
    for (const auto& address : remembered) width = std::max(width, address.size());
    if (running) {
        for (const auto& camera : running->cameras) width = std::max(width, camera.address.size());
    }
    // With a width of 20, an address of 15 characters is followed by 7 spaces and the longest one
    // by 2.
    const auto line = [&](const std::string& address, const std::string& state) {
        text += address + std::string(width - address.size() + 2, ' ') + state + "\n";
    };
    const auto seen = [&](const std::string& address) -> const NetworkCameraStatus::Camera* {
        if (!running) return nullptr;
        for (const auto& camera : running->cameras) {
            if (camera.address == address) return &camera;
        }
        return nullptr;
    };
    for (const auto& address : remembered) {
        if (!running) {
            line(address, "remembered");
        } else if (const auto* camera = seen(address)) {
            line(address, stateText(*camera));
        } else {
            line(address, "not watched yet");
        }
    }
    if (running) {
        for (const auto& camera : running->cameras) {
            // Remembered addresses have had their line above. An address can be off the list while
            // the status still holds it, so the note depends on the camera's own flag and not on
            // being in this group.
            if (std::find(remembered.begin(), remembered.end(), camera.address) != remembered.end()) continue;
            line(camera.address, stateText(camera) + (camera.thisRunOnly ? " [--camera, this run only]" : ""));
        }
    } else {
        text += "(Corvane Lumeport is not running, so no camera is being watched.)\n";
    }
    return text;
}

} // namespace lumeport
