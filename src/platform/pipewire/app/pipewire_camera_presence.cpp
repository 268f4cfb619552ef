/*
 * Runs a one-shot query on a private main loop in the calling thread. The registry listener
 * collects names while the loop runs, and a sync sent after the registry request marks the end of
 * the list. The loop quits on that sync's answer, on a core error or on the timer, and only the
 * first of these lets the collected names be returned.
 */
#include "platform/pipewire/app/pipewire_camera_presence.h"

#include "common/log.h"
#include "platform/pipewire/common/pipewire_events.h"
#include "platform/pipewire/common/pipewire_loop.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <cstring>

namespace lumeport {

namespace {

// Shared by the callbacks through their data pointer. It lives on the stack of videoDeviceNames()
// and needs no lock, because the callbacks run inside pw_main_loop_run() on the same thread.
struct Query {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    int pendingSeq = 0;
    bool complete = false;
    std::vector<std::string> names;
};

void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
              const spa_dict* props) {
    (void)id;
    (void)permissions;
    (void)version;
    auto* query = static_cast<Query*>(data);
    if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (mediaClass == nullptr || std::strcmp(mediaClass, "Video/Source") != 0) return;
    const char* name = spa_dict_lookup(props, PW_KEY_NODE_DESCRIPTION);
    if (name == nullptr) name = spa_dict_lookup(props, PW_KEY_NODE_NAME);
    if (name != nullptr) query->names.emplace_back(name);
}

const pw_registry_events registryEvents =
    makePipeWireEvents<pw_registry_events>(PW_VERSION_REGISTRY_EVENTS, [](auto& e) { e.global = onGlobal; });

void onDone(void* data, uint32_t id, int seq) {
    auto* query = static_cast<Query*>(data);
    // The server answers requests in order, so this reply follows the announcements of the objects
    // that existed when the registry was requested.
    if (id == PW_ID_CORE && seq == query->pendingSeq) {
        query->complete = true;
        pw_main_loop_quit(query->loop);
    }
}

void onError(void* data, uint32_t id, int seq, int res, const char* message) {
    (void)seq;
    auto* query = static_cast<Query*>(data);
    // An error on another object leaves the query running. One on the core ends it with complete
    // still false, so a partial list is dropped.
    if (id == PW_ID_CORE) {
        Log::error(std::string("PipeWire: ") + (message ? message : spa_strerror(res)));
        pw_main_loop_quit(query->loop);
    }
}

const pw_core_events coreEvents = makePipeWireEvents<pw_core_events>(PW_VERSION_CORE_EVENTS, [](auto& e) {
    e.done = onDone;
    e.error = onError;
});

void onTimeout(void* data, uint64_t expirations) {
    (void)expirations;
    auto* query = static_cast<Query*>(data);
    Log::error("PipeWire registry query timed out");
    pw_main_loop_quit(query->loop);
}

} // namespace

PipeWireCameraPresence::PipeWireCameraPresence(std::chrono::milliseconds limit) : limit_(limit) {
    initializePipeWire();
}

std::vector<std::string> PipeWireCameraPresence::videoDeviceNames() {
    Query query;
    query.loop = pw_main_loop_new(nullptr);
    if (query.loop == nullptr) return {};
    pw_loop* loop = pw_main_loop_get_loop(query.loop);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    if (context == nullptr) {
        pw_main_loop_destroy(query.loop);
        return {};
    }
    query.core = pw_context_connect(context, nullptr, 0);
    if (query.core == nullptr) {
        Log::error("cannot connect to PipeWire");
        pw_context_destroy(context);
        pw_main_loop_destroy(query.loop);
        return {};
    }

    spa_hook coreListener{};
    spa_hook registryListener{};
    pw_core_add_listener(query.core, &coreListener, &coreEvents, &query);
    pw_registry* registry = pw_core_get_registry(query.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &registryEvents, &query);
    query.pendingSeq = pw_core_sync(query.core, PW_ID_CORE, 0);

    spa_source* timer = pw_loop_add_timer(loop, onTimeout, &query);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(limit_.count() / 1000);
    // A limit of 2500 ms becomes 2 s here plus 500000000 ns, which keeps tv_nsec below one second.
    timeout.tv_nsec = static_cast<long>((limit_.count() % 1000) * 1000000);
    // Relative time and no interval: the timer fires once, limit_ after this call.
    pw_loop_update_timer(loop, timer, &timeout, nullptr, false);

    pw_main_loop_run(query.loop);

    pw_loop_destroy_source(loop, timer);
    // Hooks go before the objects they listen to, and the main loop goes last because the context
    // and the timer source depend on it.
    spa_hook_remove(&registryListener);
    spa_hook_remove(&coreListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    pw_core_disconnect(query.core);
    pw_context_destroy(context);
    pw_main_loop_destroy(query.loop);

    if (!query.complete) return {};
    return query.names;
}

} // namespace lumeport
