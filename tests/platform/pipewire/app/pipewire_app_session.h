#pragma once

// Helpers of the application-side PipeWire tests: child processes, polling,
// the graph as pw-dump shows it, and the copy of the camera extension that
// lets this test program feed its sink.

#include "common/bundle.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace lumeport::test {

using namespace std::chrono_literals;

// A child process, ended (SIGTERM, then SIGKILL) when it goes out of scope.
class Child {
public:
    // environment: extra NAME=value entries. Standard output and error go
    // to /dev/null unless logFile names a file for standard error.
    explicit Child(std::vector<std::string> argv, std::vector<std::string> environment = {},
                   const std::string& logFile = "/dev/null") {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        std::vector<char*> env;
        for (char** entry = environ; *entry; ++entry) env.push_back(*entry);
        for (auto& entry : environment) env.push_back(entry.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!waitFor(5s)) {
            kill(pid_, SIGKILL);
            waitFor(5s);
        }
    }

private:
    bool waitFor(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    pid_t pid_ = -1;
};

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s,
                       std::chrono::milliseconds interval = 100ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

inline bool pipewireSessionReachable() { return std::system("pw-cli info 0 >/dev/null 2>&1") == 0; }

// The id of the node called nodeName, as pw-dump reports the graph now.
inline std::optional<std::uint32_t> pipewireNodeID(const std::string& nodeName) {
    std::string text;
    if (FILE* pipe = popen("pw-dump 2>/dev/null", "r")) {
        char chunk[65536];
        std::size_t read = 0;
        while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, read);
        pclose(pipe);
    }
    const auto objects = nlohmann::json::parse(text, nullptr, false);
    if (!objects.is_array()) return std::nullopt;
    for (const auto& object : objects) {
        if (object.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto& props = object["info"]["props"];
        if (props.is_object() && props.value("node.name", "") == nodeName) return object.value("id", 0u);
    }
    return std::nullopt;
}

// The camera extension built for these tests: its sink accepts frames from
// this test program only.
inline std::filesystem::path appTestExtensionPath() {
    return Bundle::current().path() / "bin" / "lumeport-camera-extension-for-app-tests";
}

inline std::string ownExecutablePath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

} // namespace lumeport::test
