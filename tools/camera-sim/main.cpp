// lumeport-camera-sim: a PTP/IP camera for development and tests. See
// README.md beside this file for its options and script format.

#include "camera/corvane_camera_model.h"
#include "common/program_version.h"
#include "sim_arguments.h"
#include "sim_camera.h"
#include "sim_script.h"
#include "sim_server.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// Written by the signal handler and handed to the server's run loop.
std::atomic<bool> stopRequested{false};

// Does no more than set the flag, because little else is allowed in a signal handler. The log
// files are closed in main after run() returns.
void onSignal(int) { stopRequested = true; }

// The default model is read from a fresh SimConfig, so the text follows that default; the other
// defaults are written out here and have to be kept in step by hand. Goes to stdout when asked for
// and to stderr after an unknown option.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: lumeport-camera-sim [options]\n"
                 "  --model MODEL          DeviceInfo model (default \"%s\")\n"
                 "  --manufacturer TEXT    DeviceInfo manufacturer (default \"Corvane Corporation\")\n"
                 "  --name TEXT            PTP/IP friendly name (default: the model)\n"
                 "  --serial TEXT          DeviceInfo serial number (default 0000001)\n"
                 "  --port N               TCP port, 0 picks a free one (default 15740)\n"
                 "  --address ADDR         loopback address to listen on (default 127.0.0.1)\n"
                 "  --script FILE          JSON script (see README.md)\n"
                 "  --log FILE             one JSON line per operation received\n"
                 "  --frame-rate N         live-view pictures a second; a request gets the newest\n"
                 "                         (default: a new picture for every request)\n"
                 "  --picture-size WxH     live-view pictures of this size (1024x768 to 8192x8192),\n"
                 "                         the pattern of the set size in their centre\n"
                 "  --ready-pictures       pictures made ahead, as by a camera's encoder, not when\n"
                 "                         asked for (a loop of 120: the counters go round)\n"
                 "  --frame-times FILE     one line \"FRAME NANOSECONDS\" per live-view answer sent\n"
                 "  --plain-tcp            no TCP_NODELAY and delayed acknowledgements, as a\n"
                 "                         camera whose TCP stack keeps its defaults\n"
                 "  --list-models          print the known models\n"
                 "  --version              print the version\n"
                 "  --help                 print this text\n",
                 lumeport::sim::SimConfig{}.model.c_str());
}

bool isLoopback(const std::string& address) { return address.starts_with("127.") || address == "::1"; }

} // namespace

// Reads the options, then loads the script and opens the files, and listens last, so a bad
// argument is reported before a port is taken. Returns 0 after a run or an option that just
// prints, 2 for unusable arguments or files, and 1 when listening fails.
int main(int argc, char** argv) {
    using namespace lumeport;
    sim::SimConfig config;
    std::string scriptPath;
    std::string logPath;
    std::string address = "127.0.0.1";
    // Wider than a port number, so that a value such as 70000 can be seen and refused before it is
    // narrowed for listen().
    long port = 15740;
    bool plainTcp = false;
    std::string frameTimesPath;

    sim::SimArguments arguments(argc, argv);
    while (arguments.next()) {
        const std::string& arg = arguments.option();
        auto value = [&arguments] { return arguments.value(); };
        // Gets the first look at each option; when it returns true the option is dealt with and
        // the chain below is skipped.
        if (arguments.takeIdentity(config))
            continue;
        else if (arg == "--name")
            config.name = value();
        else if (arg == "--port") {
            const std::string text = value();
            char* end = nullptr;
            port = std::strtol(text.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so "80x" leaves end at the "x"
            // and is refused. Empty text needs its own test: it would give 0 with end at the
            // terminator and pass as "pick a free port".
            if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "bad port: %s\n", text.c_str());
                return 2;
            }
        } else if (arg == "--address")
            address = value();
        else if (arg == "--script")
            scriptPath = value();
        else if (arg == "--log")
            logPath = value();
        else if (arg == "--plain-tcp")
            plainTcp = true;
        else if (arg == "--ready-pictures")
            config.readyPictures = true;
        else if (arg == "--frame-times")
            frameTimesPath = value();
        else if (arg == "--frame-rate") {
            const std::string text = value();
            char* end = nullptr;
            config.frameRate = std::strtod(text.c_str(), &end);
            // The range is written as a negated condition to catch "nan", which strtod accepts:
            // both comparisons are false for it, so it is refused. Infinity fails the upper limit.
            if (text.empty() || *end != '\0' || !(config.frameRate > 0 && config.frameRate <= 1000)) {
                std::fprintf(stderr, "bad frame rate: %s\n", text.c_str());
                return 2;
            }
        } else if (arg == "--picture-size") {
            const std::string text = value();
            int width = 0;
            int height = 0;
            char rest = 0;
            // The extra %c catches trailing text: "1024x768" converts two items and goes on,
            // "1024x768p" converts three and is refused.
            if (std::sscanf(text.c_str(), "%dx%d%c", &width, &height, &rest) != 2 || width < 1024 || height < 768 ||
                width > 8192 || height > 8192) {
                std::fprintf(stderr, "bad picture size: %s (WIDTHxHEIGHT, 1024x768 to 8192x8192)\n", text.c_str());
                return 2;
            }
            config.pictureWidth = width;
            config.pictureHeight = height;
        } else if (arg == "--list-models") {
            // Options that print and leave act at once, so arguments after them are not looked at,
            // while a bad one before them has already ended the program.
            for (std::string_view model : cameraModelStrings())
                std::printf("%.*s\n", static_cast<int>(model.size()), model.data());
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("%s\n", versionLine("lumeport-camera-sim").c_str());
            return 0;
        } else {
            std::fprintf(stderr, "unknown option: %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    // Checked after the loop, so it covers the default as well as the last --address given.
    if (!isLoopback(address)) {
        std::fprintf(stderr, "the simulator listens on loopback addresses only\n");
        return 2;
    }

    // Stays default-constructed when no --script is given.
    sim::SimScript script;
    if (!scriptPath.empty()) {
        try {
            script = sim::SimScript::load(scriptPath);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 2;
        }
    }
    std::FILE* log = nullptr;
    if (!logPath.empty()) {
        // Appends, so the operations of earlier runs stay in the file. The frame times below are
        // opened with "w" instead and start afresh on each run.
        log = std::fopen(logPath.c_str(), "a");
        if (!log) {
            std::fprintf(stderr, "cannot open log %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 2;
        }
    }

    std::FILE* frameTimes = nullptr;
    if (!frameTimesPath.empty()) {
        frameTimes = std::fopen(frameTimesPath.c_str(), "w");
        if (!frameTimes) {
            std::fprintf(stderr, "cannot open %s: %s\n", frameTimesPath.c_str(), std::strerror(errno));
            return 2;
        }
    }

    std::string why;
    // The cast loses nothing, as the port was held to 0 to 65535 above.
    auto listener = TcpListener::listen(address, static_cast<std::uint16_t>(port), why);
    if (!listener) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // Has to happen before the listener is moved into the server below.
    listener->setPlainTcp(plainTcp);
    // The handlers are in place before the "listening on" line goes out, so a program that waits
    // for that line can send SIGTERM right away and still get an orderly end.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Without this, writing to a connection the other end has closed could kill the process;
    // ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    // An IPv6 address goes in brackets to keep its colons apart from the port, as in
    // "[::1]:15740". The port is asked of the listener, because with --port 0 the number is known
    // only after listening.
    const bool v6 = address.find(':') != std::string::npos;
    std::printf("listening on %s:%u\n", v6 ? ("[" + address + "]").c_str() : address.c_str(),
                static_cast<unsigned>(listener->port()));
    // Output to a pipe is usually buffered in blocks, so without the flush a waiting reader might
    // not see the line while the server runs.
    std::fflush(stdout);

    // Declared before the server that is given it, so it is destroyed after the server.
    sim::SimCamera camera(config, script);
    sim::SimServer server(camera, std::move(listener), log);
    server.setFrameTimes(frameTimes);
    server.run(stopRequested);
    // Closed only once run() has returned, since the server was handed both files; closing also
    // writes out what is still buffered.
    if (frameTimes) std::fclose(frameTimes);
    if (log) std::fclose(log);
    return 0;
}
