// Linked into test programs that emulate USB devices: before main() runs,
// the program starts itself again under umockdev's preload library, so
// that libusb and this process see the emulated bus the tests create.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[maybe_unused]] const bool restarted = [] {
    const char* loaded = std::getenv("LD_PRELOAD");
    if (loaded && std::strstr(loaded, "libumockdev-preload"))
        return false;
    std::string preload = "libumockdev-preload.so.0";
    if (loaded && *loaded)
        preload = std::string(loaded) + ":" + preload;
    setenv("LD_PRELOAD", preload.c_str(), 1);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime then no longer comes first among the loaded
    // libraries, which is harmless for an interposer that only forwards.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0").c_str(), 1);
#endif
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
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "cannot restart under umockdev's preload library\n");
    return false;
}();

} // namespace
