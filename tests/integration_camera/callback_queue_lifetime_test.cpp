// The camera backends post reports to the callback queue that hold a
// camera, and a camera holds that queue. When the owner lets go of the
// queue first, the queue's last reference goes away inside its own work.
// This shows the fault under the sanitizer build; it is disabled until
// SerialQueue survives it (see the report to the lead).

#include "common/serial_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace lumeport {
namespace {

TEST(CallbackQueueLifetimeTest, DISABLED_ReleasedByItsOwnWork)
{
    auto queue = SerialQueue::create("lifetime");
    std::promise<void> gate;
    std::promise<void> ran;
    // The work holds the queue, as a posted report holds a camera that holds it.
    queue->async([held = queue, opened = gate.get_future().share(), &ran]() mutable {
        opened.wait();
        held.reset();
        ran.set_value();
    });
    queue.reset();
    gate.set_value();
    ran.get_future().wait();
    // The queue's thread goes on from here with the queue already destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SUCCEED();
}

} // namespace
} // namespace lumeport
