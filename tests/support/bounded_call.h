#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace lumeport::testing {

// Runs call in a child process and gives back the text it returned, or
// nullopt when it had not returned within timeout (it is then killed): a
// call that waits forever (on a named pipe, say) fails the test instead of
// hanging it.
inline std::optional<std::string> callWithin(std::chrono::milliseconds timeout,
                                             const std::function<std::string()>& call) {
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(channel[0]);
        const std::string text = call();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(channel[1], text.data() + done, text.size() - done);
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{channel[0], POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t length = ::read(channel[0], buffer, sizeof buffer);
        if (length <= 0) {
            ended = true;
        } else {
            text.append(buffer, static_cast<std::size_t>(length));
        }
    }
    ::close(channel[0]);
    if (!ended) ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!ended) return std::nullopt;
    return text;
}

} // namespace lumeport::testing
