// lumeport-usb-camera-sim: the simulator's camera on an emulated USB bus.
// See README.md beside this file.

#include "emulated_usb_camera.h"
#include "sim_arguments.h"
#include "sim_script.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> plugToggles{0};
std::atomic<int> holderToggles{0};

void onStop(int) { stopRequested = true; }
void onPlugToggle(int) { ++plugToggles; }
void onHolderToggle(int) { ++holderToggles; }

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: lumeport-usb-camera-sim [options] [-- COMMAND [ARGUMENTS]]\n"
                 "  --model MODEL            DeviceInfo model and USB product string (default \"Y 8\")\n"
                 "  --manufacturer TEXT      DeviceInfo manufacturer (default \"Corvane Corporation\")\n"
                 "  --serial TEXT            serial number (default 0000001)\n"
                 "  --product TEXT           USB product string (default: the model)\n"
                 "  --no-product-string      reading the product string stalls\n"
                 "  --no-interrupt-endpoint  the interface has bulk endpoints only\n"
                 "  --omit-zlp               no zero-length packet after a data phase of whole packets\n"
                 "  --halt-interrupt         the interrupt endpoint starts halted\n"
                 "  --stall-frame N          the Nth live-view frame stops after two packets\n"
                 "  --busy-after-cancel N    Get Device Status says Busy N times after a cancel (-1: until reset)\n"
                 "  --held                   another process holds the camera (claims fail with EBUSY)\n"
                 "  --bus N --port P[.P...]  where the camera is attached (default bus 1 port 1)\n"
                 "  --script FILE            JSON script of the camera simulator\n"
                 "  --log FILE               one JSON line per operation received\n"
                 "With a COMMAND it runs it under umockdev's preload library and ends with it;\n"
                 "without one it prints UMOCKDEV_DIR=... and runs until SIGTERM. SIGUSR1 unplugs\n"
                 "or plugs the camera in again; SIGUSR2 starts or ends the holding process.\n");
}

std::vector<std::uint8_t> portPath(const std::string& text) {
    std::vector<std::uint8_t> ports;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const long port = std::strtol(part.c_str(), nullptr, 10);
        if (part.empty() || port < 1 || port > 255) return {};
        ports.push_back(static_cast<std::uint8_t>(port));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return ports.size() <= 7 ? ports : std::vector<std::uint8_t>{};
}

} // namespace

int main(int argc, char** argv) {
    using namespace lumeport::sim;
    // umockdev sends uevents from a process that sees the bed's /sys, so
    // the simulator itself runs under the preload library too.
    if (!restartUnderUmockdevPreload(argv)) {
        std::fprintf(stderr, "cannot restart under umockdev's preload library: %s\n", std::strerror(errno));
        return 1;
    }
    EmulatedUsbCameraOptions options;
    std::string scriptPath;
    std::string logPath;
    bool held = false;
    bool productGiven = false;
    std::vector<char*> command;

    SimArguments arguments(argc, argv);
    while (arguments.next()) {
        const std::string& arg = arguments.option();
        auto value = [&arguments] { return arguments.value(); };
        if (arg == "--") {
            for (int j = arguments.index() + 1; j < argc; ++j) command.push_back(argv[j]);
            break;
        }
        if (arguments.takeIdentity(options.config)) {
            // The USB serial number string is the camera's own.
            if (arg == "--serial") options.identity.serial = options.config.serial;
        } else if (arg == "--product") {
            options.identity.product = value();
            productGiven = true;
        } else if (arg == "--no-product-string") {
            options.identity.product.reset();
            productGiven = true;
        } else if (arg == "--no-interrupt-endpoint")
            options.identity.interruptEndpoint = false;
        else if (arg == "--omit-zlp")
            options.faults.omitZeroLengthPacket = true;
        else if (arg == "--halt-interrupt")
            options.faults.haltInterruptEndpoint = true;
        else if (arg == "--stall-frame")
            options.faults.stallFrameNumber = std::atoi(value().c_str());
        else if (arg == "--busy-after-cancel")
            options.faults.busyAfterCancel = std::atoi(value().c_str());
        else if (arg == "--held")
            held = true;
        else if (arg == "--bus") {
            const long bus = std::strtol(value().c_str(), nullptr, 10);
            if (bus < 1 || bus > 255) {
                std::fprintf(stderr, "bad bus number\n");
                return 2;
            }
            options.bus = static_cast<std::uint8_t>(bus);
        } else if (arg == "--port") {
            options.portPath = portPath(value());
            if (options.portPath.empty()) {
                std::fprintf(stderr, "bad port path (ports 1 to 255, at most 7, joined by '.')\n");
                return 2;
            }
        } else if (arg == "--script")
            scriptPath = value();
        else if (arg == "--log")
            logPath = value();
        else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "unknown option: %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (!productGiven) options.identity.product = options.config.model;
    if (!scriptPath.empty()) {
        try {
            options.script = SimScript::load(scriptPath);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
        }
    }
    if (!logPath.empty()) {
        options.log = std::fopen(logPath.c_str(), "a");
        if (!options.log) {
            std::fprintf(stderr, "cannot open log %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 2;
        }
    }

    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    std::signal(SIGUSR1, onPlugToggle);
    std::signal(SIGUSR2, onHolderToggle);

    UsbTestbed testbed;
    options.held = held;
    EmulatedUsbCamera camera(testbed, options);
    camera.plug();

    pid_t child = 0;
    if (!command.empty()) {
        child = fork();
        if (child == 0) {
            command.push_back(nullptr);
            execvp(command[0], command.data());
            std::fprintf(stderr, "cannot run %s: %s\n", command[0], std::strerror(errno));
            _exit(127);
        }
    } else {
        std::printf("UMOCKDEV_DIR=%s\n%s\n", testbed.rootDir().c_str(), camera.deviceNode().c_str());
        std::fflush(stdout);
    }

    int status = 0;
    int plugSeen = 0;
    int holderSeen = 0;
    while (!stopRequested) {
        if (child > 0) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) break;
        }
        for (; plugSeen < plugToggles; ++plugSeen) {
            if (camera.plugged())
                camera.unplug();
            else
                camera.plug();
        }
        for (; holderSeen < holderToggles; ++holderSeen) {
            if (held)
                camera.stopHolder();
            else
                camera.startHolder();
            held = !held;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (child > 0 && stopRequested) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    camera.stopHolder();
    if (options.log) std::fclose(options.log);
    if (child > 0) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 0;
}
