// What the kernel says of a process and its files: its executable and
// namespaces, the files its maps name, the sockets it holds.

#include "platform/procfs/file_identity.h"
#include "platform/procfs/process_identity.h"
#include "platform/procfs/unix_socket_connections.h"
#include "sleeping_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumeport {
namespace {

namespace fs = std::filesystem;

TEST(ProcessIdentityTest, TheExecutableIsJudgedByTheFileNotByItsName) {
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("lumeport-identity-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path copy = folder / "sleep";
    fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
    // A hard link is the same file under another name.
    const fs::path link = folder / "sleep-link";
    // Creating a hard link fails when the name exists, so one left by an earlier run goes first.
    // Removing an absent file is no error.
    fs::remove(link);
    std::error_code linkError;
    // A filesystem without hard links sets linkError here instead of throwing, and only the check
    // through the link is then left out.
    fs::create_hard_link(copy, link, linkError);

    testing::SleepingChild child(copy);
    // An empty result means the process runs the very file asked about; otherwise the text gives
    // the reason for refusing it.
    EXPECT_EQ(foreignExecutableIn(child.pid(), copy), std::nullopt);
    if (!linkError) {
        EXPECT_EQ(foreignExecutableIn(child.pid(), link), std::nullopt);
    }
    // The bytes are the same, but copy_file made a new inode, so equal content must not be enough.
    const auto other = foreignExecutableIn(child.pid(), "/bin/sleep");
    ASSERT_TRUE(other.has_value()) << "a copy of the program is another file";
    EXPECT_NE(other->find("another file"), std::string::npos) << *other;
    // 0x7ffffff0 is 2147483632, far above the largest process id Linux hands out (4194304), so no
    // process can have it.
    EXPECT_TRUE(foreignExecutableIn(0x7ffffff0, copy).has_value()) << "a process that cannot be read is refused";
    fs::remove_all(folder);
}

TEST(ProcessIdentityTest, AProcessInAnotherMountNamespaceIsRefused) {
    // A trial run: a nonzero status means unshare is absent or not permitted, and the test is
    // skipped.
    if (std::system("unshare -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "unshare -m needs root";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("unshare", "unshare", "-m", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Until the exec of sleep inside the namespace.
    const fs::path sleep = fs::canonical("/bin/sleep");
    // Up to 400 polls 5 ms apart, two seconds in all. Before the exec of sleep, the exe link names
    // this test or unshare, and the process may still be in this mount namespace.
    for (int i = 0; i < 400; ++i) {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == sleep) break;
        ::usleep(5000);
    }
    // Asked while the child lives, but checked only after it is killed and reaped: a failing
    // ASSERT returns at once and would leave it running.
    const auto refusal = foreignExecutableIn(pid, sleep);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(refusal->find("another mount namespace"), std::string::npos) << *refusal;
}

// This process's maps line of the C library: its device and inode, and path.
std::pair<FileIdentity, fs::path> mappedCLibrary() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("libc.so") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string range, permissions, offset, device, path;
        std::uint64_t inode = 0;
        fields >> range >> permissions >> offset >> device >> inode >> path;
        unsigned int major = 0, minor = 0;
        // The device field is a hexadecimal pair: "08:01" gives major 8, minor 1. The inode beside
        // it is decimal and is read by the stream.
        std::sscanf(device.c_str(), "%x:%x", &major, &minor);
        return {FileIdentity{major, minor, inode}, path};
    }
    // No line matched: the path is empty, which the caller asserts against before using the
    // identity.
    return {};
}

TEST(ProcessIdentityTest, AMappedFileIsTheFileAtItsPathOnlyWithTheSameDeviceAndInode) {
    const auto [mapped, path] = mappedCLibrary();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(isMappedFile(mapped, path));
    EXPECT_FALSE(isMappedFile(mapped, "/bin/sleep")) << "another file at the name";
    // Right path and device, but the inode is off by one: the path alone must not decide.
    EXPECT_FALSE(isMappedFile(FileIdentity{mapped.major, mapped.minor, mapped.inode + 1}, path));
    EXPECT_FALSE(isMappedFile(mapped, "/no/such/library.so"));
}

// A listening socket at path, and sockets connected to it.
class LocalServer {
public:
    explicit LocalServer(const fs::path& path) : path_(path) {
        // bind fails on a name that exists, even a dead socket's, so a leftover is removed first.
        fs::remove(path_);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(path_);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
    }
    ~LocalServer() {
        for (int fd : accepted_) ::close(fd);
        ::close(listener_);
        // Closing a bound Unix socket leaves its name in the file system.
        fs::remove(path_);
    }
    // A new connection, close-on-exec or not, accepted by the server.
    int connect(bool closeOnExec) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | (closeOnExec ? SOCK_CLOEXEC : 0), 0);
        const sockaddr_un address = addressOf(path_);
        // One thread can play both sides: connect returns once the connection is queued on the
        // listener, and accept4 then takes it from the queue. The accepted end is close-on-exec
        // whatever the caller chose, so only the client end can pass through an exec.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
        accepted_.push_back(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        return fd;
    }

private:
    static sockaddr_un addressOf(const fs::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path that is too long for sun_path and still ends it with a null.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        return address;
    }
    fs::path path_;
    int listener_ = -1;
    std::vector<int> accepted_;
};

TEST(UnixSocketConnectionsTest, NamesTheConnectionsToTheServerTheirFlagsAndTheirOtherHolders) {
    const fs::path base = fs::temp_directory_path() / ("lumeport-sockets-" + std::to_string(::getpid()));
    LocalServer server(base.string() + "-server");
    LocalServer elsewhere(base.string() + "-elsewhere");
    const int own = server.connect(true);
    const int inherited = server.connect(false);
    const int unrelated = elsewhere.connect(true);
    ASSERT_GE(own, 0);
    ASSERT_GE(inherited, 0);
    ASSERT_GE(unrelated, 0);
    // For a socket, st_ino is the number that /proc shows in "socket:[N]", which ties a reported
    // connection to a descriptor here.
    const auto inodeOf = [](int fd) {
        struct stat status {};
        ::fstat(fd, &status);
        return static_cast<std::uint64_t>(status.st_ino);
    };

    // Alone, then with a child that kept both connections.
    auto alone = connectionsToServer(::getpid(), {base.string() + "-server"});
    ASSERT_TRUE(alone.has_value()) << "the kernel did not answer";
    // Two, though this process also holds the accepted ends and a connection to the other server:
    // only client ends that lead to the named path count.
    ASSERT_EQ(alone->size(), 2u);
    for (const auto& connection : *alone) {
        // Both sides are true for own and both false for inherited, so one line checks the flag of
        // either connection.
        EXPECT_EQ(connection.closeOnExec, connection.socketInode == inodeOf(own));
        EXPECT_TRUE(connection.otherHolders.empty());
    }
    testing::SleepingChild child("/bin/sleep"); // forked: holds what this process holds, until the exec
    // The keeper never calls exec, so close-on-exec has no effect in it and it holds both
    // connections.
    const pid_t keeper = ::fork();
    if (keeper == 0) {
        ::pause();
        ::_exit(0);
    }
    // Taken while both children live; the keeper is killed before the first ASSERT can return.
    const auto shared = connectionsToServer(::getpid(), {base.string() + "-server"});
    ::kill(keeper, SIGKILL);
    ::waitpid(keeper, nullptr, 0);
    ASSERT_TRUE(shared.has_value());
    ASSERT_EQ(shared->size(), 2u);
    for (const auto& connection : *shared) {
        EXPECT_TRUE(std::find(connection.otherHolders.begin(), connection.otherHolders.end(), keeper) !=
                    connection.otherHolders.end());
        // The exec'd child kept only the connection without close-on-exec.
        const bool childHolds = std::find(connection.otherHolders.begin(), connection.otherHolders.end(),
                                          child.pid()) != connection.otherHolders.end();
        EXPECT_EQ(childHolds, connection.socketInode == inodeOf(inherited));
    }
    // No connection gives an empty list, an unreadable process gives no list, so a caller can tell
    // the two apart.
    EXPECT_EQ(connectionsToServer(::getpid(), {base.string() + "-nobody"})->size(), 0u);
    EXPECT_FALSE(connectionsToServer(0x7ffffff0, {base.string() + "-server"}).has_value());
    ::close(own);
    ::close(inherited);
    ::close(unrelated);
}

} // namespace
} // namespace lumeport
