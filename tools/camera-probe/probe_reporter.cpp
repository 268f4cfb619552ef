/*
 * Turns the observer callbacks into stamped lines and keeps tallies for reading later. Each
 * callback builds its text and hands it to print(), whose mutex keeps lines whole. The counters
 * and the session flag are atomic and the failure text has a mutex of its own, so they can be read
 * while callbacks still come in.
 */
#include "probe_reporter.h"

#include "exchange_text.h"
#include "ptp/ptp_container.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_response_code.h"

namespace lumeport::probe {

ProbeReporter::ProbeReporter(std::FILE* out) : out_(out) {}

void ProbeReporter::print(std::string_view line)
{
    // Taken before the lock, so a line that had to wait for another thread carries the time it was
    // made and may follow one with a later stamp.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::lock_guard lock(mutex_);
    // The precision is needed because a string_view need not end in a null character.
    std::fprintf(out_, "[%8.3f] %.*s\n", seconds, static_cast<int>(line.size()), line.data());
    std::fflush(out_);
}

void ProbeReporter::stateChanged(const StreamingDriver::Snapshot& snapshot)
{
    print("state: " + snapshot.stateName + (snapshot.hasConnected ? " (session up)" : " (no session)"));
}

void ProbeReporter::cameraAdded(const CameraDevice& camera)
{
    ++camerasFound_;
    print("camera found: " + camera.description());
}

void ProbeReporter::cameraRemoved(const CameraDevice& camera) { print("camera lost: " + camera.description()); }

void ProbeReporter::sessionChanged(const CameraDevice&, const std::string& what,
                                   const std::optional<CameraError>& error)
{
    // A failed opening is said as such, never with the word for success.
    const std::string said = what == "opened" && error ? "opening FAILED" : what;
    print("session " + said + (error ? ": " + error->message : std::string()));
    // Errors on other changes are printed but not kept. A later successful opening does not clear
    // the text, so sessionFailure() can be set while sessionOpened() is true.
    if (what == "opened" && error) {
        std::lock_guard lock(failureMutex_);
        sessionFailure_ = error->message;
    }
    if (what == "ready")
        sessionOpened_ = true;
}

std::string ProbeReporter::sessionFailure() const
{
    std::lock_guard lock(failureMutex_);
    return sessionFailure_;
}

void ProbeReporter::eventReceived(const CameraDevice&, const std::vector<std::uint8_t>& eventContainer)
{
    print("event " + eventText(eventContainer));
}

void ProbeReporter::exchangeCompleted(const CameraDevice&, const PtpExchange& exchange)
{
    ++exchanges_;
    // The length check has to come before the unchecked read of the operation code. A frame counts
    // when a live-view request brought data and an OK response; a request answered with another
    // code adds to exchanges_ but not to frames_.
    if (exchange.command.size() >= kPTPContainerHeaderLength && exchange.dataInSize > 0) {
        const std::uint16_t code = readLittleEndianUnchecked<std::uint16_t>(exchange.command, kPTPContainerCodeOffset);
        auto response = parsePTPBlock(exchange.response, PTPContainerType::Response, kPTPMaxOperationParameters);
        if ((code == PTPOperationCode::GetLiveViewImage || code == PTPOperationCode::GetLiveViewImageEx) && response &&
            response->code == rawValue(PTPResponseCode::PTPResponseCodeOK))
            ++frames_;
    }
    // A view of the bytes in exchange, not a copy; it is used up before this method returns.
    std::optional<std::span<const std::uint8_t>> dataOut;
    if (exchange.dataOut)
        dataOut = std::span<const std::uint8_t>(*exchange.dataOut);
    std::optional<std::string> error;
    if (exchange.error)
        error = exchange.error->message;
    print(commandText(exchange.command, dataOut) + " -> " + answerText(exchange.response, exchange.dataInSize, error));
}

} // namespace lumeport::probe
