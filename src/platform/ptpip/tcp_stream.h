#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lumeport {

// The reason text of a read that ran into its deadline.
inline constexpr const char* kTcpTimeoutText = "no answer in time";

// A connected TCP socket with deadline-bounded sends and reads.
class TcpStream {
public:
    using Clock = std::chrono::steady_clock;

    static std::unique_ptr<TcpStream> connect(const std::string& host, std::uint16_t port,
                                              Clock::time_point deadline, std::string& why);
    explicit TcpStream(int fd);
    ~TcpStream();
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    bool sendAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline);
    // Bytes read (> 0); 0 when the peer closed; -1 on time-out or error.
    long receiveSome(std::span<std::uint8_t> buffer, Clock::time_point deadline, std::string& why);
    // Ends both directions; blocked calls on other threads return. Safe
    // from any thread.
    void shutdown();
    // "127.0.0.1:40000" of the peer.
    std::string peerText() const;

    // Whether small sends leave at once (TCP_NODELAY; on by default for
    // streams made by connect() and accept()).
    void setNoDelay(bool on);
    // Whether every read is acknowledged at once (TCP_QUICKACK after each
    // read; on by default). A peer that holds back small sends until the
    // last one is acknowledged then still answers at its own rate.
    void setQuickAck(bool on) { quickAck_ = on; }

private:
    int fd_;
    std::atomic<bool> shutDown_{false};
    bool quickAck_ = true;
};

// A listening TCP socket.
class TcpListener {
public:
    // Binds host:port (port 0 picks a free one).
    static std::unique_ptr<TcpListener> listen(const std::string& host, std::uint16_t port, std::string& why);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t port() const { return port_; }
    // The next connection, or nullptr when the deadline passes.
    std::unique_ptr<TcpStream> accept(TcpStream::Clock::time_point deadline);
    // Connections accepted from now on hold back small sends and delay
    // their acknowledgements, as a TCP stack left at its defaults does.
    void setPlainTcp(bool on) { plainTcp_ = on; }

private:
    TcpListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
    int fd_;
    std::uint16_t port_;
    bool plainTcp_ = false;
};

} // namespace lumeport
