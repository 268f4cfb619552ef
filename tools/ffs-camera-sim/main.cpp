// lumeport-ffs-camera-sim: the simulator's camera as a real USB device,
// through a FunctionFS instance of a USB gadget. See README.md beside this
// file.

#include "ffs_camera_gadget.h"
#include "sim_arguments.h"
#include "sim_camera.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Goes to stdout when asked for with --help and to stderr after a wrong command line.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: lumeport-ffs-camera-sim --ffs DIR [options]\n"
                 "  --ffs DIR                a mounted functionfs instance of the gadget\n"
                 "  --model MODEL            DeviceInfo model (default \"Y 8\"); the USB product string\n"
                 "                           is the gadget's (configfs strings/0x409/product)\n"
                 "  --manufacturer TEXT      DeviceInfo manufacturer (default \"Corvane Corporation\")\n"
                 "  --serial TEXT            DeviceInfo serial number (default 0000001)\n"
                 "  --no-interrupt-endpoint  the interface has bulk endpoints only\n"
                 "  --omit-zlp               no zero-length packet after a data phase of whole packets\n"
                 "  --log FILE               one JSON line per operation received\n"
                 "It writes the descriptors, prints \"serving DIR\" once the endpoint files are\n"
                 "open (the gadget can then be bound to its UDC) and serves until SIGTERM.\n");
}

} // namespace

// Returns 0 after the help text or a stop by signal, 1 when the FunctionFS files cannot be set up,
// and 2 for an unknown option, a missing --ffs or a log that does not open.
int main(int argc, char** argv) {
    using namespace lumeport::sim;
    SimConfig config;
    UsbFaults faults;
    std::string ffsDir;
    std::string logPath;
    bool interruptEndpoint = true;
    SimArguments arguments(argc, argv);
    while (arguments.next()) {
        const std::string& arg = arguments.option();
        auto value = [&arguments] { return arguments.value(); };
        // The identity options are tried first; true means the option was one of them and is dealt
        // with.
        if (arguments.takeIdentity(config))
            continue;
        else if (arg == "--ffs")
            ffsDir = value();
        else if (arg == "--no-interrupt-endpoint")
            interruptEndpoint = false;
        else if (arg == "--omit-zlp")
            faults.omitZeroLengthPacket = true;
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
    if (ffsDir.empty()) {
        usage(stderr);
        return 2;
    }
    std::FILE* log = nullptr;
    if (!logPath.empty()) {
        // Append mode keeps the lines of earlier runs.
        log = std::fopen(logPath.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "cannot open log %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 2;
        }
    }

    // SIGTERM and SIGINT are taken by sigwait below, in no other thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // This has to come before gadget.start(): a new thread inherits the signal mask of its
    // creator. A worker with SIGTERM unblocked could take it with the default action, which ends
    // the process before gadget.stop() runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto files = openFfsFunction(ffsDir, interruptEndpoint);
    if (auto* failure = std::get_if<std::string>(&files)) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    // The order of these three matters. The gadget keeps a reference to the function, which is
    // built on the camera, and locals are destroyed in reverse, so each goes before what it was
    // built on.
    SimCamera camera(config, SimScript{});
    UsbCameraFunction function(camera, faults, log);
    FfsCameraGadget gadget(function, std::move(std::get<FfsFunctionFiles>(files)), stderr);
    gadget.start();
    std::printf("serving %s\n", ffsDir.c_str());
    // Stdout is fully buffered when it is a pipe; without the flush, a script that waits for this
    // line before it binds the gadget would not see it.
    std::fflush(stdout);

    int signal = 0;
    // The main thread sleeps here while the workers serve. Either signal ends the wait, and which
    // one came makes no difference.
    sigwait(&stopSignals, &signal);
    // Joins the workers before the log is closed, since they call into the function, which was
    // given that stream.
    gadget.stop();
    if (log) std::fclose(log);
    return 0;
}
