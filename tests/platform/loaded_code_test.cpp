/*
 * Tests foreignCodeIn, which looks at a process and a list of trusted folders and returns either
 * nothing or a text saying why the process is refused. The first test starts sleep children with
 * chosen environments and looks for the offending variable in that text. The other two load a
 * library into the test process itself and compare the whole text. In all three the same library
 * is refused at first and accepted once its folder joins the trusted list, so the folder alone
 * decides.
 */
#include "platform/procfs/loaded_code.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace lumeport {
namespace {

namespace fs = std::filesystem;

// `sleep 30` with exactly the environment given, ended by the test.
class ChildWithEnvironment {
public:
    explicit ChildWithEnvironment(std::vector<std::string> environment) : environment_(std::move(environment)) {
        // The pointers refer to the strings held in environment_, and the list is complete before
        // the fork, so the child has nothing left to do but exec.
        std::vector<char*> pointers;
        for (auto& entry : environment_) pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execle("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr), pointers.data());
            ::_exit(127);
        }
        // Until the loader has run: the exe link names sleep, the process
        // shows the environment it was given, and its maps hold the C
        // library. The exe link changes early in the exec, before the new
        // environment is in place, so it alone is not enough.
        const fs::path proc = "/proc/" + std::to_string(pid_);
        // The kernel shows environ as entries that each end in a NUL: the one entry PATH=/usr/bin
        // is expected as 13 characters plus the NUL, 14 bytes.
        std::string expectedEnvironment;
        for (const auto& entry : environment_) expectedEnvironment += entry + '\0';
        const auto contents = [&](const char* name) {
            std::ifstream in(proc / name);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        // At most 2000 rounds of 5 ms, so about ten seconds of waiting.
        for (int i = 0; i < 2000; ++i) {
            std::error_code error;
            // The exe link holds the resolved path, so /bin/sleep is resolved too, for systems
            // where /bin is itself a link. A link that cannot be read gives an empty path, which
            // counts as not ready.
            if (fs::read_symlink(proc / "exe", error) == fs::canonical("/bin/sleep") &&
                contents("environ") == expectedEnvironment && contents("maps").find("libc.so") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // SIGKILL cannot be ignored, so the wait ends soon; without the wait the child would stay
    // behind as a zombie.
    ~ChildWithEnvironment() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    int pid() const { return pid_; }

private:
    std::vector<std::string> environment_;
    int pid_ = -1;
};

const std::string kLibrary = LUMEPORT_PRELOADED_LIBRARY;

TEST(LoadedCodeTest, TheLoaderEnvironmentMayOnlyPointIntoTrustedFolders) {
    const auto system = systemLibraryFolders();
    ASSERT_FALSE(system.empty());
    auto withLibraryFolder = system;
    withLibraryFolder.push_back(fs::path(kLibrary).parent_path());
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::vector<fs::path> trusted;
        const char* refusal; // nullptr: accepted
    };
    // The loader reads an empty entry in LD_LIBRARY_PATH as the current folder, so the trailing
    // colon in "/usr/lib:" must be reported as a dot.
    const std::vector<Case> cases = {
        {"plain", {"PATH=/usr/bin"}, system, nullptr},
        {"preloaded from the build tree", {"LD_PRELOAD=" + kLibrary}, system, "LD_PRELOAD"},
        {"preloaded from a trusted folder", {"LD_PRELOAD=" + kLibrary}, withLibraryFolder, nullptr},
        {"library path into the system", {"LD_LIBRARY_PATH=/usr/lib:/lib"}, system, nullptr},
        {"library path elsewhere",
         {"LD_LIBRARY_PATH=/usr/lib:/tmp/hooks"},
         system,
         "LD_LIBRARY_PATH naming /tmp/hooks"},
        {"library path with the current folder", {"LD_LIBRARY_PATH=/usr/lib:"}, system, "LD_LIBRARY_PATH naming ."},
        {"audit library", {"LD_AUDIT=/tmp/audit.so"}, system, "LD_AUDIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildWithEnvironment child(c.environment);
        const auto refusal = foreignCodeIn(child.pid(), c.trusted);
        if (!c.refusal) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
        }
    }
    // The number lies above the highest process ID Linux hands out, 4194304, so no such process
    // can exist.
    EXPECT_TRUE(foreignCodeIn(0x7ffffff0, system).has_value()) << "a process that cannot be read is refused";
}

TEST(LoadedCodeTest, ALibraryMappedFromOutsideTheTrustedFoldersIsNamed) {
    auto trusted = systemLibraryFolders();
    // The test process must be accepted before the load, or the refusal below would not prove
    // anything about the library.
    ASSERT_EQ(foreignCodeIn(::getpid(), trusted), std::nullopt);
    void* library = ::dlopen(kLibrary.c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto refusal = foreignCodeIn(::getpid(), trusted);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, "it runs code mapped from " + fs::canonical(kLibrary).string());
    trusted.push_back(fs::path(kLibrary).parent_path());
    EXPECT_EQ(foreignCodeIn(::getpid(), trusted), std::nullopt);
    ::dlclose(library);
}

TEST(LoadedCodeTest, ALibraryRemovedSinceItWasLoadedCountsByTheFolderItWasIn) {
    const fs::path folder = fs::temp_directory_path() / ("lumeport-removed-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path copy = folder / "libremoved.so";
    // A copy is loaded, so that removing it leaves the built library in place for the other tests.
    fs::copy_file(kLibrary, copy, fs::copy_options::overwrite_existing);
    void* library = ::dlopen(copy.c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // The mapping outlives the file: the code stays loaded while its path no longer exists.
    fs::remove(copy);

    auto trusted = systemLibraryFolders();
    const auto outside = foreignCodeIn(::getpid(), trusted);
    ASSERT_TRUE(outside.has_value());
    // Only the folder can be resolved here, because canonical fails on a path that is gone.
    EXPECT_EQ(*outside, "it runs code mapped from " + fs::canonical(folder).string() + "/libremoved.so, since removed");
    trusted.push_back(folder);
    EXPECT_EQ(foreignCodeIn(::getpid(), trusted), std::nullopt) << "removed from a trusted folder";
    ::dlclose(library);
    fs::remove_all(folder);
}

} // namespace
} // namespace lumeport
