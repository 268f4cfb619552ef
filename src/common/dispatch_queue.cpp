/*
 * Hands out one lazily created serial queue per process; both functions hold queueMutex, so two
 * threads asking first get the same queue.
 */
#include "common/dispatch_queue.h"

#include "common/bundle.h"
#include "common/log.h"
#include "common/serial_queue.h"

#include <mutex>

namespace lumeport {

namespace {
std::mutex queueMutex;
std::shared_ptr<DispatchQueue>& installedQueue() {
    static std::shared_ptr<DispatchQueue> queue;
    return queue;
}
} // namespace

DispatchQueue& serialDispatchQueue() {
    std::lock_guard lock(queueMutex);
    auto& queue = installedQueue();
    if (!queue) {
        const std::string label = Bundle::current().identifier();
        if (label.empty()) fatalError("the bundle has no identifier: the serial queue cannot be labelled");
        queue = SerialQueue::create(label);
    }
    // The reference does not keep the queue alive, so replace the queue before other code holds
    // one.
    return *queue;
}

void setSerialDispatchQueue(std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(queueMutex);
    installedQueue() = std::move(queue);
}

} // namespace lumeport
