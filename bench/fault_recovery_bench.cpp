// How long the chain takes to heal: on a PipeWire session of its own, with
// the application and the extension supervising themselves (a session
// without systemd), each fault is injected --runs times, in turn, and the
// time from the fault to a video client, opened once the camera is listed
// again, getting live camera frames is measured. Between two faults the
// chain runs steadily for longer than the supervisors' healthy run, so each
// fault starts from the first restart delay.
//
//   tests/support/pipewire-session.sh build/test-bundle/bin/bench_fault_recovery [--runs N]
//
// (the session script provides the D-Bus session; PipeWire and WirePlumber
// are the benchmark's own).

#include "e2e/fault_injection.h"
#include "e2e/lumeport_chain.h"
#include "e2e/private_pipewire.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

using namespace lumeport::e2e;
using namespace std::chrono_literals;

namespace {

constexpr auto kSteadyRun = 11s;
constexpr auto kRecoveryLimit = 60s;

long long median(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: bench_fault_recovery [--runs N]\n";
            return 2;
        }
    }

    LumeportChain chain(ChainPrograms{LUMEPORT_APP_EXECUTABLE, LUMEPORT_CAMERA_SIM_PATH}, /*supervised=*/true);
    PrivatePipeWire session(chain.folder());
    if (auto error = session.start(); !error.empty()) {
        std::cerr << error << "\n";
        return 1;
    }
    if (!chain.startCamera("{}")) {
        std::cerr << "the camera simulator did not start\n";
        return 1;
    }
    if (auto error = chain.activateExtension(60s); !error.empty()) {
        std::cerr << error << "\n" << chain.diagnostics();
        return 1;
    }
    if (!chain.startApplication()) {
        std::cerr << "the application did not start\n" << chain.diagnostics();
        return 1;
    }
    std::string failure;
    if (!timeToLiveFrames(chain, std::chrono::steady_clock::now(), 60s, failure)) {
        std::cerr << "no live frames before any fault: " << failure << "\n" << chain.diagnostics();
        return 1;
    }

    const std::vector<Fault> faults = {Fault::killExtension, Fault::killApplication, Fault::restartPipeWire};
    std::map<Fault, std::vector<long long>> times;
    for (int run = 1; run <= runs; ++run) {
        for (const Fault fault : faults) {
            std::this_thread::sleep_for(kSteadyRun);
            const pid_t before = cameraPublisher();
            const auto at = std::chrono::steady_clock::now();
            if (auto error = injectFault(fault, chain, session); !error.empty()) {
                std::cerr << faultName(fault) << ": " << error << "\n";
                return 1;
            }
            VideoClient* client = nullptr;
            const auto took = timeToLiveFrames(chain, at, kRecoveryLimit, failure, &client,
                                               fault == Fault::killExtension ? before : -1);
            if (!took) {
                std::cerr << faultName(fault) << ", run " << run << ": no live frames within "
                          << kRecoveryLimit.count() << " s: " << failure << "\n"
                          << chain.diagnostics();
                return 1;
            }
            std::fprintf(stderr, "run %d, %s: %lld ms\n", run, faultName(fault), static_cast<long long>(took->count()));
            times[fault].push_back(took->count());
            chain.stopClient(*client);
        }
    }

    std::printf("%-34s %5s %10s %10s   %s\n", "fault", "runs", "median ms", "worst ms", "each run (ms)");
    for (const Fault fault : faults) {
        const auto& values = times[fault];
        std::string each;
        for (long long value : values) each += (each.empty() ? "" : ", ") + std::to_string(value);
        std::printf("%-34s %5zu %10lld %10lld   %s\n", faultName(fault), values.size(), median(values),
                    *std::max_element(values.begin(), values.end()), each.c_str());
    }
    return 0;
}
