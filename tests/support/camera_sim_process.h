#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// Runs lumeport-camera-sim on a free loopback port for a test and ends it
// (SIGTERM, then SIGKILL) when dropped.
class CameraSimProcess {
public:
    // Starts the simulator with the given extra arguments; nullopt (with a
    // message on stderr) when it did not report its port in time.
    static std::optional<CameraSimProcess> start(const std::string& executable,
                                                 const std::vector<std::string>& arguments);
    CameraSimProcess(CameraSimProcess&& other) noexcept;
    CameraSimProcess& operator=(CameraSimProcess&&) = delete;
    ~CameraSimProcess();

    std::uint16_t port() const { return port_; }
    int pid() const { return pid_; }
    // "ptpip://127.0.0.1:PORT"
    std::string endpoint() const;

private:
    CameraSimProcess(int pid, std::uint16_t port) : pid_(pid), port_(port) {}
    int pid_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace lumeport
