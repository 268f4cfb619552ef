#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace lumeport {

class RunLoop;

// Work for the main thread. The background application and the uninstaller
// back it with Qt's event loop, the extension with its plain run loop, tests
// with a RunLoop they drive themselves.
class MainQueue {
public:
    using Work = std::function<void()>;
    virtual ~MainQueue() = default;
    virtual void post(Work work, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) = 0;
};

// Posts into a RunLoop.
class RunLoopMainQueue final : public MainQueue {
public:
    explicit RunLoopMainQueue(RunLoop& loop) : loop_(loop) {}
    void post(Work work, std::chrono::milliseconds delay) override;

private:
    RunLoop& loop_;
};

// The process's main queue. Set once by main(); until then work posts to a
// run loop owned by the first thread that asked.
MainQueue& mainQueue();
void setMainQueue(std::shared_ptr<MainQueue> queue);

} // namespace lumeport
