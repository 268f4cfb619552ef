#pragma once

#include <pipewire/thread-loop.h>

namespace lumeport {

// Initializes the PipeWire library once per process, from any thread.
void initializePipeWire();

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
