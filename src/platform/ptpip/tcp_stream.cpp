/*
 * Wraps non-blocking TCP sockets so that connecting, sending, reading and accepting can wait
 * against a deadline. The transfer and accept loops try the system call first and go to waitFor()
 * only when it would block, then try again. Signals that interrupt a call lead to a retry, not a
 * failure. TcpStream and TcpListener each own one descriptor and close it in the destructor.
 * TcpStream::shutdown() leaves the descriptor open and sets a flag that the send and read loops
 * check on each round.
 */
#include "platform/ptpip/tcp_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumeport {

namespace {

// Converts a deadline to a poll() time-out. A passed deadline gives 0, never a negative number,
// which poll() would take as "wait forever". The upper clamp keeps the value within int: 2,500,000
// ms left becomes 1,000,000.
int remainingMs(TcpStream::Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TcpStream::Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Waits for `events` on fd; false on time-out or error.
bool waitFor(int fd, short events, TcpStream::Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The remaining time is worked out again on each round, so repeated signals do not stretch
        // the wait. A positive result also covers POLLERR and POLLHUP, so callers must repeat the
        // socket call or read SO_ERROR to learn the outcome.
        int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Reads the current flags first so that adding O_NONBLOCK keeps the others.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

} // namespace

std::unique_ptr<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                              std::string& why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    std::unique_ptr<TcpStream> stream;
    // Stands as the reason if no socket can be created for any address. It also remains after a
    // successful connect, so callers must judge by the returned pointer, not by why.
    why = "no address for " + host;
    // Tries the resolved addresses in order, IPv4 or IPv6, and stops at the first that connects.
    // The deadline is shared between them, not renewed for each.
    for (addrinfo* ai = found; ai && !stream; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        setNonBlocking(fd);
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        // A non-blocking connect reports EINPROGRESS while the handshake runs. Writability only
        // says that the attempt has ended; SO_ERROR tells whether it succeeded.
        if (rc != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof(error);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            rc = error == 0 ? 0 : -1;
            errno = error == 0 ? ETIMEDOUT : error;
        } else if (rc != 0 && errno == EINPROGRESS) {
            errno = ETIMEDOUT;
        }
        if (rc == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            // From here the stream owns fd and closes it; on the other branch it is closed by
            // hand.
            stream = std::make_unique<TcpStream>(fd);
        } else {
            why = "cannot connect to " + host + ":" + service + ": " + std::strerror(errno);
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return stream;
}

// Takes ownership of fd. The mode is set here too because accepted sockets arrive in blocking
// mode.
TcpStream::TcpStream(int fd) : fd_(fd) { setNonBlocking(fd_); }

TcpStream::~TcpStream() { ::close(fd_); }

// Returns true only when the kernel has taken every byte. After false, part of the data may
// already be sent, so the same message cannot simply be repeated on this stream. An empty span
// succeeds without touching the socket.
bool TcpStream::sendAll(std::span<const std::uint8_t> bytes, Clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (shutDown_)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            // A send may be partial: if 600 of 1000 bytes are taken, the next round starts at
            // offset 600 with 400 left.
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

long TcpStream::receiveSome(std::span<std::uint8_t> buffer, Clock::time_point deadline, std::string& why)
{
    for (;;) {
        if (shutDown_) {
            why = "connection closed";
            return -1;
        }
        // Reading comes before waiting, so data that has already arrived is returned even if the
        // deadline has passed. The buffer must not be empty, since a result of 0 is taken as the
        // peer closing.
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n > 0 && quickAck_) {
            // The kernel leaves quick-acknowledgement mode on its own: set
            // again after every read.
            int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one));
        }
        if (n >= 0) {
            if (n == 0)
                why = "the peer closed the connection";
            return static_cast<long>(n);
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            why = std::string("receive failed: ") + std::strerror(errno);
            return -1;
        }
        if (!waitFor(fd_, POLLIN, deadline)) {
            // PtpIpTransport::eventLoop() compares against this constant to tell an idle channel
            // from a lost one.
            why = kTcpTimeoutText;
            return -1;
        }
    }
}

void TcpStream::setNoDelay(bool on)
{
    int value = on ? 1 : 0;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
}

void TcpStream::shutdown()
{
    // Set before the system call so that a thread woken by it finds the flag. The descriptor stays
    // open until destruction, so its number cannot be reused while another thread is still in a
    // call.
    shutDown_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

std::string TcpStream::peerText() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "?";
    char host[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof(host));
        // Ports are stored in network byte order.
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof(host));
        port = ntohs(v6->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

std::unique_ptr<TcpListener> TcpListener::listen(const std::string& host, std::uint16_t port, std::string& why)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST accepts only literal addresses, so a host name fails here without a lookup.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = std::string("bad listening address ") + host + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    int one = 1;
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
        // The text is built before close(), which may change errno.
        why = "cannot listen on " + host + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::freeaddrinfo(found);
        return nullptr;
    }
    ::freeaddrinfo(found);
    // With port 0 the kernel picks the port at bind time, so the real number has to be read back
    // from the socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    std::uint16_t actual = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Without this, accept4() would block and accept() could not keep its deadline.
    setNonBlocking(fd);
    return std::unique_ptr<TcpListener>(new TcpListener(fd, actual));
}

TcpListener::~TcpListener() { ::close(fd_); }

std::unique_ptr<TcpStream> TcpListener::accept(TcpStream::Clock::time_point deadline)
{
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            auto stream = std::make_unique<TcpStream>(fd);
            // Both settings follow plainTcp_ as it is at this moment; streams accepted earlier
            // keep theirs.
            stream->setNoDelay(!plainTcp_);
            stream->setQuickAck(!plainTcp_);
            return stream;
        }
        if (errno == EINTR)
            continue;
        // Errors other than "would block" also end in nullptr, so the result alone does not prove
        // a time-out.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd_, POLLIN, deadline))
            return nullptr;
    }
}

} // namespace lumeport
