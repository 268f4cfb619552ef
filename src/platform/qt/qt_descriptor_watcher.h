#pragma once

#include <functional>

namespace lumeport {

// Watches a file descriptor on the calling thread's Qt event loop: calls
// onReadable each time fd becomes readable, until the returned function is
// called. For sources that hand their descriptor to "the main thread's
// loop" in a program whose main thread runs Qt.
std::function<void()> watchDescriptorOnQtLoop(int fd, std::function<void()> onReadable);

} // namespace lumeport
