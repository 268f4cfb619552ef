#pragma once

// What the virtual camera keeps about the nodes of other clients that take
// its names (virtual_camera_impostors.cpp). Touched on the PipeWire loop or
// with its lock held.

#include "platform/pipewire/extension/impostor_watch.h"
#include "platform/pipewire/extension/pipewire_virtual_camera.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace lumeport {

struct PipeWireVirtualCamera::ImpostorGuard {
    ImpostorGuard() : watch(static_cast<int>(::getpid())) {}

    // A video stream of another client, bound for the target in its
    // properties (the registry does not show it).
    struct BoundStream {
        PipeWireVirtualCamera* owner = nullptr;
        std::uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };

    ImpostorWatch watch;
    std::map<std::uint32_t, std::unique_ptr<BoundStream>> streams;
    std::uint32_t metadataID = SPA_ID_INVALID;
    pw_metadata* metadata = nullptr;
    spa_hook metadataListener{};
    // The camera node's serial as the metadata names it for the policy
    // script (subject 0, lumeport.camera), and whether a value was sent
    // that the metadata does not show yet.
    std::optional<std::string> namedCamera;
    bool namingCamera = false;
    // Links asked to be destroyed, until the registry reports them gone.
    std::set<std::uint32_t> destroyedLinks;
    // The impostors as last published, and which ones were logged.
    std::vector<ImpostorWatch::Impostor> published;
};

} // namespace lumeport
