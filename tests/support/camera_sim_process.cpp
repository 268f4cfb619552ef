/*
 * Starts the camera simulator as a child process and learns its port from the line it prints on
 * stdout, which reaches the parent through a pipe. The resulting object owns the child: a move
 * hands over the process ID, and the destructor ends and reaps the process. A start that fails
 * after the fork kills and reaps the child before returning.
 */
#include "support/camera_sim_process.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace lumeport {

std::optional<CameraSimProcess> CameraSimProcess::start(const std::string& executable,
                                                        const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    std::vector<std::string> argv = {executable, "--port", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // Points into the strings of argv, which must stay unchanged until execv; the list has to
        // end in a null pointer.
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(executable.c_str(), raw.data());
        // Reached only when execv fails. Leaving through _exit keeps the child from running the
        // parent's exit handlers.
        std::perror("execv");
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    // Read "listening on 127.0.0.1:PORT".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[128];
        ssize_t n = ::read(out[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        std::fprintf(stderr, "camera simulator did not start: %s\n", line.c_str());
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return CameraSimProcess(pid, static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1))));
}

// The source is left with -1, so its destructor returns early and does not end the process that
// now belongs here.
CameraSimProcess::CameraSimProcess(CameraSimProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), port_(other.port_) {}

CameraSimProcess::~CameraSimProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Allows about 50 * 20 ms, one second, for a normal exit before the kill.
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string CameraSimProcess::endpoint() const { return "ptpip://127.0.0.1:" + std::to_string(port_); }

} // namespace lumeport
