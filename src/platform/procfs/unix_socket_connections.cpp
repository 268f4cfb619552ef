/*
 * Finds which sockets of a process lead to given local servers, and who else holds them. The
 * descriptor links in procfs supply socket inodes; a netlink socket then asks the kernel for the
 * peer of each, and a second request asks for the peer's own address. A matching peer makes a
 * connection, whose descriptors are checked for close-on-exec. Only then are the other processes
 * searched for the same inodes. Requests run one at a time, matched to replies by sequence number.
 */
#include "platform/procfs/unix_socket_connections.h"

#include "platform/procfs/file_identity.h"
#include "platform/procfs/proc_file.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace lumeport {

namespace {

// What sock_diag tells of one unix socket.
struct SocketReport {
    // Inode of the other end; 0 when the kernel reported no peer.
    std::uint32_t peer = 0;
    std::string name;
    // Empty for a socket not bound to a file, such as an unnamed or abstract one.
    std::optional<std::pair<std::uint32_t, std::uint64_t>> boundFile; // device (kernel encoding), inode
};

// A NETLINK_SOCK_DIAG socket, closed with its owner.
class DiagSocket {
public:
    DiagSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~DiagSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    bool isOpen() const { return fd_ >= 0; }

    // Whether the kernel reports unix sockets at all (unix_diag may be
    // missing): asked about a pair made for the purpose.
    bool answers() {
        // Both ends exist for the whole request, so a missing report can only mean that the kernel
        // does not answer, not that the socket went away.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        struct stat status {};
        const bool reported =
            ::fstat(pair[0], &status) == 0 && report(static_cast<std::uint32_t>(status.st_ino)).has_value();
        ::close(pair[0]);
        ::close(pair[1]);
        return reported;
    }

    // The kernel's report on the unix socket with this inode; absent when
    // it has none (not a unix socket of this network namespace, or gone).
    std::optional<SocketReport> report(std::uint32_t inode) {
        struct {
            nlmsghdr header;
            unix_diag_req request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        // A fresh number for each request lets the loop below tell this reply from any other
        // message on the same socket.
        message.header.nlmsg_seq = ++sequence_;
        message.request.sdiag_family = AF_UNIX;
        // All state bits are set, so the socket is reported whatever its connection state.
        message.request.udiag_states = ~0u;
        message.request.udiag_ino = inode;
        message.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_PEER | UDIAG_SHOW_VFS;
        message.request.udiag_cookie[0] = ~0u; // any socket of that inode
        message.request.udiag_cookie[1] = ~0u;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return std::nullopt;
        alignas(nlmsghdr) std::array<char, 8192> buffer{};
        // An exact request brings one report or one error message, so a single recv() is enough.
        const ssize_t length = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (length <= 0) return std::nullopt;
        auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
        auto remaining = static_cast<unsigned int>(length);
        for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            // An error message has another type and is passed over, so an unknown inode ends in
            // the absent result after the loop.
            if (header->nlmsg_seq != sequence_ || header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            // The fixed part must be complete before its fields are read.
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) return std::nullopt;
            const auto* diag = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            if (diag->udiag_ino != inode) return std::nullopt;
            SocketReport found;
            // What follows the fixed part is attributes. With 16 bytes each for the header and the
            // fixed part, a message of 40 bytes leaves 8: one peer attribute of 4 header and 4
            // value bytes.
            auto attributesLength = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            for (auto* attribute = reinterpret_cast<const rtattr*>(diag + 1); RTA_OK(attribute, attributesLength);
                 attribute = RTA_NEXT(attribute, attributesLength)) {
                const auto* data = static_cast<const char*>(RTA_DATA(attribute));
                const auto size = RTA_PAYLOAD(attribute);
                if (attribute->rta_type == UNIX_DIAG_PEER && size >= sizeof(std::uint32_t)) {
                    std::memcpy(&found.peer, data, sizeof found.peer);
                } else if (attribute->rta_type == UNIX_DIAG_NAME) {
                    found.name.assign(data, size);
                } else if (attribute->rta_type == UNIX_DIAG_VFS && size >= sizeof(unix_diag_vfs)) {
                    unix_diag_vfs vfs{};
                    // Copied out rather than read through a cast, so the payload's alignment does
                    // not matter.
                    std::memcpy(&vfs, data, sizeof vfs);
                    found.boundFile = std::pair<std::uint32_t, std::uint64_t>{vfs.udiag_vfs_dev, vfs.udiag_vfs_ino};
                }
            }
            return found;
        }
        return std::nullopt;
    }

private:
    int fd_;
    std::uint32_t sequence_ = 0;
};

// The socket inodes behind the descriptors in a /proc/PID/fd folder, each
// with the descriptor numbers; absent when the folder cannot be read.
std::optional<std::map<std::uint64_t, std::vector<int>>> socketsIn(const std::filesystem::path& fdFolder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(fdFolder, error);
    if (error) return std::nullopt;
    std::map<std::uint64_t, std::vector<int>> sockets;
    for (const auto& entry : entries) {
        // A socket link needs at most 29 characters: 8 for "socket:[", 20 digits and the bracket.
        // Longer targets belong to other kinds of file, and cutting them does no harm to the test
        // below.
        std::array<char, 64> target{};
        const ssize_t length = ::readlink(entry.path().c_str(), target.data(), target.size() - 1);
        // A descriptor may be closed between the listing and this read; it is then left out.
        if (length <= 0) continue;
        const std::string text(target.data(), static_cast<std::size_t>(length));
        if (text.rfind("socket:[", 0) != 0 || text.back() != ']') continue;
        try {
            // "socket:[48213]" has 14 characters, so 5 are taken from position 8: 48213.
            // Duplicated descriptors share an inode, so 5 and 9 on one socket give a single entry
            // holding both. A number that does not parse skips the entry.
            sockets[std::stoull(text.substr(8, text.size() - 9))].push_back(std::stoi(entry.path().filename()));
        } catch (const std::exception&) {}
    }
    return sockets;
}

// Whether the descriptor is closed on exec, from /proc/PID/fdinfo/FD's
// "flags:" (octal, O_CLOEXEC among them).
bool isCloseOnExec(const std::filesystem::path& process, int fd) {
    const auto info = readProcFile(process / "fdinfo" / std::to_string(fd));
    // Without readable flags the answer is false, so the connection is treated as one that may
    // have come through an exec.
    if (!info) return false;
    std::istringstream lines(*info);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("flags:", 0) != 0) continue;
        try {
            // The text is octal: "02000002" has the close-on-exec bit set next to read-write mode,
            // "02" has not.
            return (std::stoul(line.substr(6), nullptr, 8) & 02000000u) != 0;
        } catch (const std::exception&) {
            return false;
        }
    }
    return false;
}

// The kernel's encoding of a device number, as sock_diag reports it.
std::uint32_t kernelDevice(const FileIdentity& file) { return (file.major << 20) | file.minor; }

} // namespace

std::optional<std::vector<UnixSocketConnection>>
connectionsToServer(int processIdentifier, const std::vector<std::filesystem::path>& serverSockets,
                    const std::filesystem::path& procRoot) {
    if (processIdentifier <= 0) return std::nullopt;
    const std::filesystem::path process = procRoot / std::to_string(processIdentifier);
    const auto held = socketsIn(process / "fd");
    if (!held) return std::nullopt;
    DiagSocket diag;
    // Checked before any lookup, because afterwards a missing report is read as "not such a
    // connection" and a silent kernel would look like an empty result.
    if (!diag.isOpen() || !diag.answers()) return std::nullopt;

    std::vector<std::pair<std::string, std::optional<FileIdentity>>> servers;
    // Identities are taken once, before the lookups. A server path without one can still match by
    // name.
    for (const auto& path : serverSockets) servers.emplace_back(path.string(), fileIdentity(path));
    const auto isServer = [&servers](const SocketReport& peer) {
        for (const auto& [name, file] : servers) {
            if (peer.name == name) return true;
            // The server's accepted end carries the address and bound file of its listening
            // socket, so the peer of a client's end can be recognized by them. The file comparison
            // also works when the server was bound through another spelling of the path.
            if (file && peer.boundFile && peer.boundFile->first == kernelDevice(*file) &&
                peer.boundFile->second == file->inode)
                return true;
        }
        return false;
    };

    std::vector<UnixSocketConnection> connections;
    for (const auto& [inode, fds] : *held) {
        const auto own = diag.report(static_cast<std::uint32_t>(inode));
        // No peer means a listening or unconnected socket, or one that is gone by now.
        if (!own || own->peer == 0) continue;
        const auto peer = diag.report(own->peer);
        if (!peer || !isServer(*peer)) continue;
        UnixSocketConnection connection;
        connection.socketInode = inode;
        // One descriptor without the flag settles it: with 5 closed on exec and 9 not, the result
        // is false.
        for (int fd : fds) connection.closeOnExec = connection.closeOnExec && isCloseOnExec(process, fd);
        connections.push_back(std::move(connection));
    }
    // An empty list says that the process was inspected and has no such connection. Returning here
    // spares the walk through every process's descriptors.
    if (connections.empty()) return connections;

    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(procRoot, error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int other = std::stoi(name);
        if (other == processIdentifier) continue;
        const auto sockets = socketsIn(entry.path() / "fd");
        // Processes that ended or may not be inspected are passed over, so otherHolders names only
        // the holders that could be seen.
        if (!sockets) continue;
        for (auto& connection : connections) {
            // Comparing inodes is enough: a descriptor inherited by fork or passed to another
            // process refers to the same socket.
            if (sockets->contains(connection.socketInode)) connection.otherHolders.push_back(other);
        }
    }
    return connections;
}

} // namespace lumeport
