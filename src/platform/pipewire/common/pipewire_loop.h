#pragma once

#include <pipewire/thread-loop.h>

struct pw_core;
struct pw_registry;
struct spa_hook;

namespace lumeport {

// Initializes the PipeWire library once per process, from any thread.
void initializePipeWire();

// Ends a client's connection with the loop locked: removes the registry's
// and the core's listeners, lets go of the registry, then disconnects the
// core. Either may be null already; both are null afterwards.
void disconnectPipeWire(pw_registry*& registry, spa_hook& registryListener, pw_core*& core, spa_hook& coreListener);

// Holds a PipeWire thread loop's lock for a scope. PipeWire's lock is
// recursive, so a callback on the loop may take it again. A null loop (not
// created, or creating it failed) locks nothing.
class PipeWireLoopLock {
public:
    explicit PipeWireLoopLock(pw_thread_loop* loop) : loop_(loop) {
        if (loop_) pw_thread_loop_lock(loop_);
    }
    ~PipeWireLoopLock() {
        if (loop_) pw_thread_loop_unlock(loop_);
    }
    PipeWireLoopLock(const PipeWireLoopLock&) = delete;
    PipeWireLoopLock& operator=(const PipeWireLoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

} // namespace lumeport
