// Linked into test programs that emulate USB devices: before main() runs,
// the program starts itself again under umockdev's preload library, so
// that libusb and this process see the emulated bus the tests create.

#include "usb_testbed.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] const bool restarted = [] {
    // The arguments as the kernel holds them.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        words.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    if (!lumeport::sim::restartUnderUmockdevPreload(argv.data()))
        std::fprintf(stderr, "cannot restart under umockdev's preload library\n");
    return true;
}();

} // namespace
