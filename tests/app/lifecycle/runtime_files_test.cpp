// The files of the runtime folder with something else planted in their
// place: nothing may wait on it, follow it or read it whole, and the
// instance lock refuses the run rather than let a second instance start.

#include "platform/session/instance_lock_file.h"
#include "platform/session/status_file.h"
#include "support/bounded_call.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What may be found where a runtime file should be.
struct Planted {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. They
    // return void, which ASSERT_EQ requires of the function it is used in.
    void (*make)(const fs::path& at, const fs::path& elsewhere);
    const char* said; // in the refusal
};

// Each entry is made at the runtime file's path. The link points to a file that exists and can be
// read, so a refusal comes from the link itself and not from a missing target.
const Planted kPlanted[] = {
    {"named pipe", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
     "a named pipe"},
    {"symbolic link", [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); },
     "is a symbolic link"},
    {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, "a folder"},
};

class RuntimeFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lumeport-runtime-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // test compares it.
        std::ofstream(elsewhere()) << "elsewhere";
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path elsewhere() const { return folder / "elsewhere"; }
    std::string elsewhereText() const {
        std::ifstream in(elsewhere());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
};

TEST_F(RuntimeFilesTest, APlantedInstanceLockRefusesTheRunAndDoesNotHangTheStatusQuery) {
    for (const Planted& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        const fs::path lock = folder / "instance.lock";
        planted.make(lock, elsewhere());

        const auto claim = testing::callWithin(2s, [&] {
            InstanceLockFile file(lock);
            const auto result = file.claim(1111);
            // Outcome and cause are joined into one string, for example "refused: " followed by
            // the problem, so both come back as a single value from the bounded call.
            return std::string(result.claimed ? "claimed" : "refused") + ": " + result.problem;
        });
        ASSERT_TRUE(claim) << "the claim waited";
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(claim->rfind("refused: ", 0), 0u) << *claim;
        EXPECT_NE(claim->find(lock.string()), std::string::npos) << *claim;
        EXPECT_NE(claim->find(planted.said), std::string::npos) << *claim;
        EXPECT_NE(claim->find("remove it"), std::string::npos) << *claim;

        const auto query = testing::callWithin(2s, [&] {
            std::string problem;
            // The status query reads the same planted path as the claim. It must report no pid and
            // also say why, so that a planted file is not mistaken for a missing one.
            const auto pid = runningInstancePid(lock, "corvane-lumeport", &problem);
            return (pid ? std::to_string(*pid) : std::string("none")) + ": " + problem;
        });
        ASSERT_TRUE(query) << "reading the lock file waited";
        EXPECT_EQ(query->rfind("none: ", 0), 0u) << *query;
        EXPECT_NE(query->find(planted.said), std::string::npos) << *query;
        EXPECT_EQ(elsewhereText(), "elsewhere");
        // Removes the entry itself, not the target of a link, and frees the name for the next
        // kind; mkfifo fails when the name is taken.
        fs::remove(lock);
    }
}

TEST_F(RuntimeFilesTest, APlantedStatusFileIsRefusedByTheReaderAndReplacedByTheWriter) {
    const fs::path status = folder / "status.json";
    for (const Planted& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        planted.make(status, elsewhere());
        const auto read = testing::callWithin(2s, [&] {
            std::string problem;
            const auto text = readWholeFile(status, &problem);
            return (text ? "read " + *text : std::string("none")) + ": " + problem;
        });
        ASSERT_TRUE(read) << "the read waited";
        EXPECT_EQ(read->rfind("none: ", 0), 0u) << *read;
        EXPECT_NE(read->find(planted.said), std::string::npos) << *read;

        // The writer's own file: a link or a pipe in its place is replaced
        // (a folder cannot be).
        const bool replaced = writeFileAtomically(status, "{\"pid\": 1}");
        // The name is converted to std::string so that the text is compared and not two pointers.
        // The pipe and the link give true, the folder false.
        EXPECT_EQ(replaced, std::string(planted.name) != "folder");
        if (replaced) {
            // Reading back also shows that a regular file took the place, since the same reader
            // has just refused the pipe and the link.
            EXPECT_EQ(readWholeFile(status), "{\"pid\": 1}");
        }
        // In the link case this shows that the new text replaced the link and did not go into its
        // target.
        EXPECT_EQ(elsewhereText(), "elsewhere");
        fs::remove_all(status);
    }
}

TEST_F(RuntimeFilesTest, WhateverIsPlantedAsTheTemporaryStatusFileNeitherStopsNorRedirectsTheWriter) {
    const fs::path status = folder / "status.json";
    for (const Planted& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        // Here the status file's own name is free and the obstacle sits on the temporary name
        // beside it. Unlike in the test above, even a folder there must give way.
        planted.make(folder / "status.json.tmp", elsewhere());
        const auto written = testing::callWithin(
            2s, [&] { return std::string(writeFileAtomically(status, "{\"pid\": 2}") ? "written" : "not written"); });
        ASSERT_TRUE(written) << "the writer waited";
        EXPECT_EQ(*written, "written");
        EXPECT_EQ(readWholeFile(status), "{\"pid\": 2}");
        EXPECT_EQ(elsewhereText(), "elsewhere") << "written through the link";
        // symlink_status looks at the entry itself, so a link left behind would be noticed even if
        // its target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "status.json.tmp")));
        fs::remove(status);
    }
}

TEST_F(RuntimeFilesTest, AHugeSparseStatusFileIsRefusedWithoutReadingIt) {
    const fs::path status = folder / "status.json";
    const int fd = ::open(status.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extends the empty file to 1 << 30 bytes, 1 GiB, without writing data. That is 1024 times the
    // 1 MiB named in the refusal and takes up next to no disk space.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
    const auto read = testing::callWithin(2s, [&] {
        std::string problem;
        const auto text = readWholeFile(status, &problem);
        // Gives the size and not the text, so that a failure does not print a gigabyte.
        return (text ? "read " + std::to_string(text->size()) : std::string("none")) + ": " + problem;
    });
    ASSERT_TRUE(read) << "the whole file was read";
    EXPECT_EQ(*read, "none: " + status.string() + " is larger than 1 MiB, refused");
}

// A folder the lock file cannot be created in. Root may write anywhere: the
// claim is then made as another user, in a folder of that user's.
TEST_F(RuntimeFilesTest, AReadOnlyRuntimeFolderRefusesTheRun) {
    const fs::path runtime = folder / "read-only";
    // mkdtemp makes the folder with mode 0700. The added execute bits let the other user pass
    // through it to the folder below; without them the claim would fail for the wrong reason.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::create_directory(runtime);
    const uid_t other = 65534;
    // Mode bits do not hold root back, so the folder goes to the user the claim will run as. The
    // owner bits set next then apply to that user.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(runtime.c_str(), other, other), 0);
    }
    // Mode 0500 lets the owner list and enter the folder but not create a file in it.
    ASSERT_EQ(::chmod(runtime.c_str(), 0500), 0);
    const auto claim = testing::callWithin(2s, [&] {
        // The group has to change first: once setuid has given up root, setgid would no longer be
        // permitted.
        if (::getuid() == 0 && (::setgid(other) != 0 || ::setuid(other) != 0)) return std::string("no setuid");
        InstanceLockFile file(runtime / "instance.lock");
        const auto result = file.claim(1111);
        return std::string(result.claimed ? "claimed" : "refused") + ": " + result.problem;
    });
    ::chmod(runtime.c_str(), 0700);
    ASSERT_TRUE(claim);
    EXPECT_EQ(*claim, "refused: cannot make sure that no other instance runs in this session: cannot create " +
                          (runtime / "instance.lock").string() + ": Permission denied (make " + runtime.string() +
                          " writable)");
}

} // namespace
} // namespace lumeport
