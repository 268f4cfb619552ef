// The camera probe: its arguments, its texts for what crosses the camera
// seam, and the program itself against the simulator.

#include "exchange_text.h"
#include "ptp/ptp_container.h"
#include "probe_options.h"
#include "support/camera_sim_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumeport::probe {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// An empty argument list is valid and leaves the PNG path and the endpoint unset, which is how the
// USB test below gets the probe to look for a camera by itself.
TEST(ProbeOptionsTest, DefaultsAndEveryOption)
{
    std::string error;
    auto defaults = ProbeOptions::parse({}, error);
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->duration, 15s);
    EXPECT_FALSE(defaults->pngPath.has_value());
    EXPECT_FALSE(defaults->endpoint.has_value());

    // The brackets keep the colons of an IPv6 address apart from the port, so "[::1]:4000" has to
    // split into the host "::1", without brackets, and the port 4000.
    auto all = ProbeOptions::parse({"--seconds", "3", "--png", "last.png", "ptpip://[::1]:4000"}, error);
    ASSERT_TRUE(all.has_value()) << error;
    EXPECT_EQ(all->duration, 3s);
    EXPECT_EQ(all->pngPath, std::filesystem::path("last.png"));
    ASSERT_TRUE(all->endpoint.has_value());
    EXPECT_EQ(all->endpoint->host, "::1");
    EXPECT_EQ(all->endpoint->port, 4000);
}

// A refusal has two parts, no options and a message in error, and both are checked for each entry.
TEST(ProbeOptionsTest, RefusesWhatMakesNoSense)
{
    // The entries cover options without their value, numbers that are zero, negative, fractional,
    // followed by a unit or one second over a day (86400), empty values, a port above 65535, two
    // endpoints, an address without its scheme and an unknown option.
    const std::vector<std::vector<std::string>> refused = {
        {"--seconds"},          {"--seconds", "0"},   {"--seconds", "-1"},  {"--seconds", "2.5"},
        {"--seconds", "86401"}, {"--seconds", "3s"},  {"--seconds", ""},    {"--png"},
        {"--png", ""},          {"ptpip://"},         {"ptpip://127.0.0.1:99999"},
        {"ptpip://127.0.0.1", "ptpip://127.0.0.2"}, {"127.0.0.1"},       {"--verbose"},
    };
    for (const auto& arguments : refused) {
        // Declared inside the loop so that a message from an earlier entry cannot satisfy the
        // check for this one.
        std::string error;
        EXPECT_FALSE(ProbeOptions::parse(arguments, error).has_value()) << ::testing::PrintToString(arguments);
        EXPECT_FALSE(error.empty()) << ::testing::PrintToString(arguments);
    }
}

// Encodes a well-formed container for the text tests. The 7 is the same in each block and does not
// appear in the expected texts.
std::vector<std::uint8_t> container(PTPContainerType type, std::uint16_t code, std::vector<std::uint32_t> parameters)
{
    return encodePTPBlock(type, PTPContainerBlock{code, 7, std::move(parameters)});
}

TEST(ExchangeTextTest, NamesOperationsPropertiesAndAnswers)
{
    // One byte of outgoing data, expected as the two digits "03" after the property's name.
    const std::vector<std::uint8_t> size = {0x03};
    EXPECT_EQ(commandText(container(PTPContainerType::Command, 0x1016, {0xD1AC}), std::span(size)),
              "0x1016 SetDevicePropValue 0xD1AC (LiveViewImageSize) data 03");
    // Parameters of an operation that sets no property stay plain hexadecimal without padding: 0
    // and 2 become "0x0 0x2".
    EXPECT_EQ(commandText(container(PTPContainerType::Command, 0x9201, {0, 2}), std::nullopt),
              "0x9201 StartLiveView 0x0 0x2");
    EXPECT_EQ(commandText(container(PTPContainerType::Command, 0x9999, {}), std::nullopt), "0x9999 Unknown");

    // The byte count is printed when data came in; the next two answers have a count of 0 and end
    // after the code or its name.
    EXPECT_EQ(answerText(container(PTPContainerType::Response, 0x2001, {}), 1234, std::nullopt),
              "0x2001 OK, 1234 bytes in");
    EXPECT_EQ(answerText(container(PTPContainerType::Response, 0xA00B, {}), 0, std::nullopt), "0xA00B NotLiveView");
    // An unnamed response code stands alone, unlike the unnamed operation above, which is followed
    // by "Unknown".
    EXPECT_EQ(answerText(container(PTPContainerType::Response, 0x2FFF, {}), 0, std::nullopt), "0x2FFF");
    // With no container bytes at all, the reason passed as the last argument takes the place of
    // the code.
    EXPECT_EQ(answerText({}, 0, std::string("timed out")), "no response (timed out)");
    EXPECT_EQ(eventText(container(PTPContainerType::Event, 0x4006, {0xD1F0})), "0x4006 [0xD1F0]");
}

// Malformed input must still give a text. Each entry goes through both commandText and eventText;
// for eventText even a well-formed command or response would have the wrong type.
TEST(ExchangeTextTest, MalformedContainersAreDescribedNotRead)
{
    auto command = container(PTPContainerType::Command, 0x1015, {0xD1A4});
    auto wrongLength = command;
    // A container starts with its length in little-endian order. With one parameter that is 12 + 4
    // = 16 bytes, so 0xFF in the lowest byte claims 255 bytes that are not there.
    wrongLength[0] = 0xFF;
    auto partParameter = command;
    // One stray byte makes 17: more than the length field says, and not a whole number of
    // four-byte parameters after the 12-byte header.
    partParameter.push_back(0);
    auto wrongType = container(PTPContainerType::Response, 0x1015, {});
    // The other entries are no bytes at all, three bytes that do not even fill the length field, a
    // response where a command is due, and six parameters where PTP allows five.
    const std::vector<std::vector<std::uint8_t>> malformed = {
        {}, {0x0C, 0, 0}, wrongLength, partParameter, wrongType,
        container(PTPContainerType::Command, 0x1015, {1, 2, 3, 4, 5, 6}),
    };
    for (const auto& bytes : malformed) {
        EXPECT_THAT(commandText(bytes, std::nullopt), HasSubstr("malformed command container"))
            << ::testing::PrintToString(bytes);
        EXPECT_THAT(eventText(bytes), HasSubstr("malformed event container"));
    }
    EXPECT_THAT(answerText(partParameter, 0, std::nullopt), HasSubstr("malformed response container"));
    // A data-out phase longer than this system sends is cut short.
    const std::vector<std::uint8_t> longData(40, 0xAB);
    EXPECT_THAT(commandText(command, std::span(longData)), HasSubstr("... (40 bytes)"));
}

// The probe program, its standard output read line by line.
class ProbeProcess {
public:
    // The prefix runs the probe under another program (the emulated USB
    // camera).
    explicit ProbeProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& prefix = {})
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        // Each side closes the pipe end it does not use. If the parent kept the write end open,
        // read() would not report the end of the output after the child has gone, and wait() would
        // run to its limit.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // With a prefix, its first element is the program executed and the probe's path is one
            // of its arguments, as in: simulator, "--model", "Y 8", "--", probe, "--seconds", "1".
            // The process signalled and waited for is then the one started from the prefix.
            std::vector<std::string> argv = prefix;
            argv.push_back(LUMEPORT_CAMERA_PROBE_PATH);
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            // These pointers refer to the strings in argv, so argv must not change between here
            // and execv, which also needs the null pointer at the end of the list.
            std::vector<char*> raw;
            for (auto& argument : argv)
                raw.push_back(argument.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    // Kills and reaps a child that is still running, so a failed assertion leaves no process
    // behind. After a successful wait() the pid is -1 and nothing is killed.
    ~ProbeProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // Reads output until a line contains the text or the output ends.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit = 20s)
    {
        // The limit is turned into one fixed point in time, so a steady flow of lines that do not
        // match cannot extend the wait.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // checked_ outlasts the call: the next call starts after the line that matched, so
            // waiting twice for one text needs two lines. indexOf() and lines() take no notice of
            // it.
            for (; checked_ < lines_.size(); ++checked_) {
                if (lines_[checked_].find(text) != std::string::npos) {
                    ++checked_;
                    return true;
                }
            }
            // When readSome() returns false it has added no line, so all the lines collected so
            // far have been searched by then.
            if (std::chrono::steady_clock::now() >= end || !readSome(end))
                return false;
        }
    }
    // Waits for the program to end; its exit status, or -1.
    int wait(std::chrono::milliseconds limit = 20s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The output is drained before the exit status is asked for. A child writing to a full
        // pipe would block and not end.
        while (readSome(end)) {
        }
        // The output can end shortly before the process does, so the status is polled, within the
        // same limit. An end by a signal gives -1, just as a timeout does, so an expected 0 also
        // proves a normal exit.
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    void signal(int number) { ::kill(pid_, number); }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string output() const
    {
        std::string text;
        for (const auto& line : lines_)
            text += line + "\n";
        return text;
    }
    // Index of the first line containing the text at or after from; -1 if none.
    long indexOf(const std::string& text, long from = 0) const
    {
        // A negative start counts as 0, so the result of a failed search can be passed on as the
        // start of the next one.
        for (std::size_t i = static_cast<std::size_t>(std::max(from, 0L)); i < lines_.size(); ++i) {
            if (lines_[i].find(text) != std::string::npos)
                return static_cast<long>(i);
        }
        return -1;
    }

private:
    // False once the output has ended or the time is up.
    bool readSome(std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0)
            return false;
        pollfd p{out_, POLLIN, 0};
        // A poll lasts at most 100 ms, and one that brings nothing returns true: the output has
        // not ended, and the caller looks at its deadline and tries again.
        if (::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100))) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof(buffer));
        if (n <= 0) {
            ::close(out_);
            // Marks the output as ended, so later calls return false at once and the destructor
            // does not close the descriptor again.
            out_ = -1;
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
        // One read can bring several lines or part of one. Only text closed by a newline moves to
        // lines_; the rest waits in pending_ for the next read.
        for (auto newline = pending_.find('\n'); newline != std::string::npos; newline = pending_.find('\n')) {
            lines_.push_back(pending_.substr(0, newline));
            pending_.erase(0, newline + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t checked_ = 0;
};

class CameraProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep tests that run at the same time out of each
        // other's files.
        directory = std::filesystem::temp_directory_path() /
                    ("lumeport-probe-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
        auto started = CameraSimProcess::start(LUMEPORT_CAMERA_SIM_PATH, {"--model", "Y 8"});
        ASSERT_TRUE(started.has_value());
        sim.emplace(std::move(*started));
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // The live view is ended after the reason to stop, then the session.
    static void expectCleanEnd(const ProbeProcess& probe, const std::string& reason)
    {
        // Each search starts at the line found before it, and the strict comparisons below demand
        // a later line each time. A missing step gives -1 and fails its comparison, while the
        // start of the following search falls back to 0.
        const long stop = probe.indexOf(reason);
        ASSERT_GE(stop, 0) << probe.output();
        const long end = probe.indexOf("0x9202 EndLiveView -> 0x2001 OK", stop);
        const long modeOff = probe.indexOf("0x1016 SetDevicePropValue 0xD1F0 (ApplicationMode) data 00 -> 0x2001 OK", end);
        const long closed = probe.indexOf("session closed", modeOff);
        EXPECT_GT(end, stop) << probe.output();
        EXPECT_GT(modeOff, end) << probe.output();
        EXPECT_GT(closed, modeOff) << probe.output();
        EXPECT_GT(probe.indexOf("session ended", closed), closed) << probe.output();
        EXPECT_GT(probe.indexOf("state: CameraNotConnectedState", closed), closed) << probe.output();
    }

    std::filesystem::path directory;
    std::optional<CameraSimProcess> sim;
};

TEST_F(CameraProbeTest, StreamsForTheTimeGivenThenEndsCleanlyAndKeepsTheLastFrame)
{
    const auto png = directory / "last.png";
    ProbeProcess probe({"--seconds", "1", "--png", png.string(), sim->endpoint()});
    // Waiting for the exit first means that the whole output is collected and the PNG is no longer
    // being written when they are examined.
    ASSERT_EQ(probe.wait(), 0) << probe.output();

    EXPECT_GE(probe.indexOf("state: YMount1stGenLiveViewing (session up)"), 0) << probe.output();
    EXPECT_GE(probe.indexOf("0x1001 GetDeviceInfo -> 0x2001 OK"), 0) << probe.output();
    EXPECT_GE(probe.indexOf("0x9428 GetLiveViewImageEx -> 0x2001 OK, "), 0) << probe.output();
    expectCleanEnd(probe, "time is up");
    EXPECT_GE(probe.indexOf("live-view frames in"), 0);
    EXPECT_GT(probe.indexOf("verdict: live view works ("), probe.indexOf("live-view frames in")) << probe.output();

    // A PNG of the display size.
    std::ifstream file(png, std::ios::binary);
    // The first 24 bytes of a PNG are the 8-byte signature, the length and type of the IHDR chunk
    // (4 + 4), then the width at offset 16 and the height at offset 20.
    std::vector<unsigned char> header(24);
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(header.data()), 24));
    EXPECT_EQ(std::vector(header.begin(), header.begin() + 8),
              (std::vector<unsigned char>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // PNG stores numbers with the highest byte first: the bytes 0, 0, 4, 0 give 4 << 8 = 1024, and
    // 0, 0, 3, 0 give 768.
    auto bigEndian = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    EXPECT_EQ(bigEndian(16), 1024);
    EXPECT_EQ(bigEndian(20), 768);
}

TEST_F(CameraProbeTest, CtrlCEndsLiveViewAndTheSessionBeforeLeaving)
{
    // Ten minutes is far beyond the 20 s that wait() allows, so the probe can pass only by ending
    // on the signal.
    ProbeProcess probe({"--seconds", "600", sim->endpoint()});
    // The signal is held back until a frame has arrived, so that there is a live view to end.
    ASSERT_TRUE(probe.waitForLine("0x9428 GetLiveViewImageEx -> 0x2001 OK")) << probe.output();
    probe.signal(SIGINT);
    ASSERT_EQ(probe.wait(), 0) << probe.output();
    expectCleanEnd(probe, "interrupted");
}

// Without an endpoint the probe takes the first USB camera: here the
// emulated one, through umockdev's preload library and libusb.
TEST_F(CameraProbeTest, FindsTheUsbCameraWithoutAnEndpointAndStreamsItsFrames)
{
    ProbeProcess probe({"--seconds", "1"}, {LUMEPORT_USB_CAMERA_SIM_PATH, "--model", "Y 8", "--"});
    ASSERT_EQ(probe.wait(), 0) << probe.output();
    EXPECT_GE(probe.indexOf("camera found: USB camera \"Y 8\""), 0) << probe.output();
    EXPECT_GE(probe.indexOf("state: YMount1stGenLiveViewing (session up)"), 0) << probe.output();
    EXPECT_GE(probe.indexOf("0x9428 GetLiveViewImageEx -> 0x2001 OK, "), 0) << probe.output();
    expectCleanEnd(probe, "time is up");
}

TEST_F(CameraProbeTest, ACameraHeldByAnotherProcessIsReportedAsAFailedOpeningNamingTheHolder)
{
    ProbeProcess probe({"--seconds", "2"}, {LUMEPORT_USB_CAMERA_SIM_PATH, "--held", "--"});
    // The exit status is 0 although no session was opened; the failure shows in the output alone.
    ASSERT_EQ(probe.wait(), 0) << probe.output();
    const long failed = probe.indexOf("session opening FAILED: the camera's still-image interface is held by "
                                      "another process (/dev/bus/usb/");
    ASSERT_GE(failed, 0) << probe.output();
    // MatchesRegex has to match the whole line, hence the ".*" at both ends.
    EXPECT_THAT(probe.lines()[static_cast<std::size_t>(failed)], ::testing::MatchesRegex(".*is open in pid [0-9]+ \\(sleep\\).*"));
    EXPECT_LT(probe.indexOf("session opened"), 0) << probe.output();
    EXPECT_LT(probe.indexOf("LiveViewing"), 0) << probe.output();
}

// The probe's last line says which step failed, from the simulator's script.
TEST_F(CameraProbeTest, VerdictNamesWhatStoppedLiveView)
{
    struct Case {
        const char* label;
        const char* script; // nullptr: probe a port where nothing listens
        const char* verdict;
    };
    const Case cases[] = {
        {"nothing listens", nullptr, "verdict: no camera answered"},
        {"busy", R"({"responses": [{"operation": "0x1002", "code": "0x2019"}]})",
         "verdict: the camera refused or is busy: OpenSession answered 0x2019"},
        {"session refused", R"({"responses": [{"operation": "0x1002", "code": "0x2002"}]})",
         "verdict: no session could be opened: OpenSession answered 0x2002"},
        {"live view prohibited", R"({"prohibition": [{"at_ms": 0, "value": "0x20000"}]})",
         "verdict: live view refused: HighTemperature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string endpoint = "ptpip://127.0.0.1:1";
        const auto script = directory / "script.json";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the simulator starts. Each case overwrites the script of the one before.
        std::ofstream(script) << (c.script ? c.script : "{}");
        auto scripted = CameraSimProcess::start(LUMEPORT_CAMERA_SIM_PATH, {"--model", "Y 8", "--script", script.string()});
        ASSERT_TRUE(scripted.has_value());
        // A case without a script keeps the address with port 1, so its simulator runs but is not
        // the one the probe is sent to.
        if (c.script)
            endpoint = scripted->endpoint();
        ProbeProcess probe({"--seconds", "3", endpoint});
        probe.wait(40s);
        const long verdict = probe.indexOf("verdict: ");
        EXPECT_GE(probe.indexOf(c.verdict), 0) << probe.output();
        // The search resumes one line after the first verdict, so a second one anywhere later in
        // the output fails the case.
        EXPECT_EQ(probe.indexOf("verdict: ", verdict + 1), -1) << "one verdict only\n" << probe.output();
    }
}

// Status 2 stands for refused arguments. It differs from the 127 that the child returns when the
// probe cannot be executed.
TEST(CameraProbeArgumentsTest, BadArgumentsEndWithUsage)
{
    ProbeProcess probe({"--seconds", "soon"});
    EXPECT_EQ(probe.wait(), 2);
}

} // namespace
} // namespace lumeport::probe
