#include "platform/procfs/proc_applications.h"
#include "ptp/ptp_camera_connection_manager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child running `executable 30` (a copy of sleep), ended by the test.
class Child {
public:
    explicit Child(const fs::path& executable)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(executable.c_str(), executable.c_str(), "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the exec happened (the exe link names the new program).
        for (int i = 0; i < 200; ++i) {
            std::error_code error;
            if (fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) == fs::canonical(executable))
                break;
            std::this_thread::sleep_for(5ms);
        }
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }
    // The signal that ended the child, 0 if it did not end in time.
    int waitForSignal()
    {
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }

private:
    int pid_ = -1;
    bool reaped_ = false;
};

const RunningApplication* find(const std::vector<RunningApplication>& list, int pid)
{
    for (const auto& application : list)
        if (application.processIdentifier == pid)
            return &application;
    return nullptr;
}

class ProcApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("lumeport-proc-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // A bundle named `name` whose bin/ holds a copy of sleep.
    fs::path makeBundle(const std::string& name, const std::string& identifier)
    {
        const fs::path bundle = root / name;
        fs::create_directories(bundle / "bin");
        std::ofstream(bundle / "info.json") << "{\"CFBundleIdentifier\": \"" << identifier << "\", \"CFBundleName\": \""
                                            << name << "\"}\n";
        const fs::path executable = bundle / "bin" / "studio";
        fs::copy_file("/bin/sleep", executable);
        fs::permissions(executable, fs::perms::owner_all);
        return executable;
    }

    fs::path root;
    ProcApplications applications;
};

TEST_F(ProcApplicationsTest, ListsThisProcessWithItsBundleAndPlainProgramsByFileName)
{
    Child plain("/bin/sleep");
    auto list = applications.runningApplications();
    ASSERT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; }));

    const RunningApplication* self = find(list, ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->executablePath, fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(self->localizedName, "Lumeport Tests");
    ASSERT_TRUE(self->bundleIdentifier.has_value());
    EXPECT_TRUE(self->bundleIdentifier->ends_with(".tests"));
    ASSERT_TRUE(self->bundlePath.has_value());
    EXPECT_TRUE(fs::exists(*self->bundlePath / "info.json"));

    const RunningApplication* child = find(list, plain.pid());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->localizedName, fs::canonical("/bin/sleep").filename().string());
    EXPECT_FALSE(child->bundlePath.has_value());
    EXPECT_FALSE(child->bundleIdentifier.has_value());
}

TEST_F(ProcApplicationsTest, TerminateAndForceTerminateSendTheirSignals)
{
    Child polite("/bin/sleep");
    Child stubborn("/bin/sleep");
    EXPECT_TRUE(applications.terminate(polite.pid()));
    EXPECT_EQ(polite.waitForSignal(), SIGTERM);
    EXPECT_TRUE(applications.forceTerminate(stubborn.pid()));
    EXPECT_EQ(stubborn.waitForSignal(), SIGKILL);
    EXPECT_FALSE(applications.terminate(0));
    EXPECT_FALSE(applications.forceTerminate(-1));
}

TEST_F(ProcApplicationsTest, ARunningCameraApplicationKeepsTheCameraSessionClosed)
{
    auto running = std::make_shared<ProcApplications>();
    auto manager = PTPCameraConnectionManager::create({}, running);
    EXPECT_FALSE(manager->isLaunchHalcyraAndFerrowick());
    {
        Child studio(makeBundle("Halcyra Studio", "com.example.studio"));
        auto list = running->runningApplications();
        const RunningApplication* found = find(list, studio.pid());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->localizedName, "Halcyra Studio");
        EXPECT_EQ(found->bundleIdentifier, "com.example.studio");
        EXPECT_TRUE(manager->isLaunchHalcyraAndFerrowick());
    }
    EXPECT_FALSE(manager->isLaunchHalcyraAndFerrowick());
}

} // namespace
} // namespace lumeport
