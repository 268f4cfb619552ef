#include "usb_camera_function.h"

#include "ptp/ptp_container.h"
#include "platform/usb/still_image_class.h"
#include "ptp/ptp_codes.h"
#include "sim_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace lumeport::sim {

namespace {

using namespace StillImageClass;

// Operations whose command is followed by a data-out container.
bool hasDataOut(std::uint16_t code) {
    return code == PTPOperationCode::SetDevicePropValue || code == 0x100C /* SendObjectInfo */ ||
           code == 0x100D /* SendObject */;
}

bool isFrameOperation(std::uint16_t code) {
    return code == PTPOperationCode::GetLiveViewImageEx || code == PTPOperationCode::GetLiveViewImage;
}

} // namespace

UsbCameraFunction::UsbCameraFunction(SimCamera& camera, UsbFaults faults, std::FILE* log)
    : camera_(camera),
      faults_(faults),
      log_(log),
      eventSent_(camera.script().events.size(), false),
      disconnectUsed_(camera.script().disconnects.size(), false) {
    interruptHalted_ = faults_.haltInterruptEndpoint;
}

void UsbCameraFunction::attach() {
    camera_.connectionStarted();
    attached_ = Clock::now();
    ++connection_;
    outBuffer_.clear();
    awaitingData_.reset();
    bulkIn_.clear();
    events_.clear();
    answers_.clear();
    std::fill(eventSent_.begin(), eventSent_.end(), false);
    zeroLengthPending_ = false;
    bulkInHalted_ = bulkOutHalted_ = false;
    stalled_ = false;
    busyLeft_ = 0;
    busyUntilReset_ = false;
}

std::int64_t UsbCameraFunction::msSinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
}

std::int64_t UsbCameraFunction::msSinceAttach() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - attached_).count();
}

void UsbCameraFunction::bulkOut(std::span<const std::uint8_t> transfer) {
    if (stalled_ || transfer.empty()) return;
    outBuffer_.insert(outBuffer_.end(), transfer.begin(), transfer.end());
    while (outBuffer_.size() >= kPTPContainerHeaderLength) {
        const std::uint32_t length = readLittleEndianUnchecked<std::uint32_t>(outBuffer_, 0);
        if (length < kPTPContainerHeaderLength) {
            outBuffer_.clear();
            return;
        }
        if (outBuffer_.size() < length) return;
        const std::vector<std::uint8_t> container(outBuffer_.begin(), outBuffer_.begin() + length);
        outBuffer_.erase(outBuffer_.begin(), outBuffer_.begin() + length);
        const auto type = static_cast<PTPContainerType>(readLittleEndianUnchecked<std::uint16_t>(container, 4));
        const std::uint16_t code = readLittleEndianUnchecked<std::uint16_t>(container, 6);
        const std::uint32_t tid = readLittleEndianUnchecked<std::uint32_t>(container, 8);
        if (type == PTPContainerType::Command) {
            auto block = parsePTPBlock(container, PTPContainerType::Command, kPTPMaxOperationParameters);
            if (!block) continue;
            if (hasDataOut(code)) {
                awaitingData_ = std::make_pair(code, tid);
                awaitingParameters_ = block->parameters;
                continue;
            }
            commandComplete(code, tid, block->parameters, std::nullopt);
        } else if (type == PTPContainerType::Data && awaitingData_ && awaitingData_->second == tid) {
            const auto [op, id] = *awaitingData_;
            awaitingData_.reset();
            commandComplete(op, id, awaitingParameters_,
                            std::vector<std::uint8_t>(container.begin() + kPTPContainerHeaderLength, container.end()));
        }
    }
}

void UsbCameraFunction::commandComplete(std::uint16_t code, std::uint32_t tid, std::vector<std::uint32_t> parameters,
                                        std::optional<std::vector<std::uint8_t>> dataOut) {
    PendingAnswer pending;
    pending.due = Clock::now();
    for (const auto& delay : camera_.script().delays)
        if (!delay.operation || *delay.operation == code) pending.due += std::chrono::milliseconds(delay.ms);
    pending.transactionID = tid;
    pending.operation = code;
    timespec start{};
    timespec end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    pending.answer = camera_.handle(code, parameters, dataOut, msSinceAttach());
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    cameraNanoseconds_ += (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    writeSimOperation(log_, msSinceStart(), connection_, code, tid, parameters, dataOut, pending.answer.code);
    answers_.push_back(std::move(pending));
    tick();
}

void UsbCameraFunction::queueAnswer(const PendingAnswer& pending) {
    const SimAnswer& answer = pending.answer;
    if (answer.dataIn) {
        Segment data{encodePTPDataContainer(pending.operation, pending.transactionID, *answer.dataIn)};
        if (isFrameOperation(pending.operation) && ++framesSent_ == faults_.stallFrameNumber && !stallUsed_) {
            // Two packets of the frame, then silence.
            stallUsed_ = true;
            data.bytes.resize(std::min(data.bytes.size(), 2 * kBulkPacketSize));
            data.cut = true;
            bulkIn_.push_back(std::move(data));
            stalled_ = true;
            return;
        }
        bulkIn_.push_back(std::move(data));
    }
    bulkIn_.push_back(Segment{encodePTPBlock(
        PTPContainerType::Response, PTPContainerBlock{answer.code, pending.transactionID, answer.parameters})});
    ++operationsAnswered_;
    for (const SimEvent& event : answer.events) queueEvent(event.code, event.parameters);
}

void UsbCameraFunction::queueEvent(std::uint16_t code, const std::vector<std::uint32_t>& parameters) {
    events_.push_back(encodePTPBlock(PTPContainerType::Event, PTPContainerBlock{code, 0xFFFFFFFFu, parameters}));
}

void UsbCameraFunction::tick() {
    while (!answers_.empty() && !stalled_ && answers_.front().due <= Clock::now()) {
        queueAnswer(answers_.front());
        answers_.pop_front();
    }
    const auto& script = camera_.script();
    const std::int64_t ms = msSinceAttach();
    for (std::size_t i = 0; i < script.events.size(); ++i) {
        if (!eventSent_[i] && script.events[i].atMs <= ms) {
            eventSent_[i] = true;
            queueEvent(script.events[i].code, script.events[i].parameters);
        }
    }
}

bool UsbCameraFunction::disconnectDue() {
    const auto& script = camera_.script();
    const std::int64_t ms = msSinceAttach();
    for (std::size_t i = 0; i < script.disconnects.size(); ++i) {
        const auto& d = script.disconnects[i];
        if (disconnectUsed_[i]) continue;
        if ((d.afterMs && ms >= *d.afterMs) || (d.afterOperations && operationsAnswered_ >= *d.afterOperations)) {
            disconnectUsed_[i] = true;
            return true;
        }
    }
    return false;
}

std::optional<std::vector<std::uint8_t>> UsbCameraFunction::bulkIn(std::size_t capacity) {
    std::vector<std::uint8_t> out;
    if (zeroLengthPending_) {
        zeroLengthPending_ = false;
        return out;
    }
    while (!bulkIn_.empty() && out.size() < capacity) {
        Segment& segment = bulkIn_.front();
        const std::size_t take = std::min(capacity - out.size(), segment.bytes.size() - segment.offset);
        out.insert(out.end(), segment.bytes.begin() + segment.offset, segment.bytes.begin() + segment.offset + take);
        segment.offset += take;
        if (segment.offset < segment.bytes.size()) return out; // the transfer is full
        const bool cut = segment.cut;
        const bool wholePackets = segment.bytes.size() % kBulkPacketSize == 0;
        bulkIn_.pop_front();
        if (cut) return out;
        if (!wholePackets) return out;              // a short packet ends the transfer
        if (faults_.omitZeroLengthPacket) continue; // the next container runs on in the same transfer
        // A zero-length packet ends the container; it ends this transfer
        // when there is room left, or arrives as the next transfer.
        if (out.size() == capacity) zeroLengthPending_ = true;
        return out;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>> UsbCameraFunction::bulkInWrite(std::size_t maxBytes) {
    if (zeroLengthPending_) {
        zeroLengthPending_ = false;
        return std::vector<std::uint8_t>{};
    }
    if (bulkIn_.empty() || maxBytes == 0) return std::nullopt;
    Segment& segment = bulkIn_.front();
    const std::size_t take = std::min(maxBytes, segment.bytes.size() - segment.offset);
    std::vector<std::uint8_t> out(segment.bytes.begin() + segment.offset,
                                  segment.bytes.begin() + segment.offset + take);
    segment.offset += take;
    if (segment.offset == segment.bytes.size()) {
        // A cut data phase just stops; a whole-packet container is ended by
        // a zero-length packet unless the camera omits it.
        zeroLengthPending_ = !segment.cut && segment.bytes.size() % kBulkPacketSize == 0 &&
                             !faults_.omitZeroLengthPacket;
        bulkIn_.pop_front();
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> UsbCameraFunction::interruptIn() {
    if (events_.empty()) return std::nullopt;
    auto event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::optional<std::vector<std::uint8_t>> UsbCameraFunction::classRequest(std::uint8_t requestType, std::uint8_t request,
                                                                         std::uint16_t, std::uint16_t,
                                                                         std::span<const std::uint8_t> dataOut,
                                                                         std::uint16_t length) {
    if (requestType == 0x21 && request == kCancelRequest) {
        if (dataOut.size() < 6 || readLittleEndianUnchecked<std::uint16_t>(dataOut, 0) != kCancelCode)
            return std::nullopt;
        ++cancelRequests_;
        // The transaction is dropped; the camera needs a moment and leaves
        // its bulk-in endpoint halted.
        bulkIn_.clear();
        answers_.clear();
        outBuffer_.clear();
        awaitingData_.reset();
        zeroLengthPending_ = false;
        stalled_ = false;
        bulkInHalted_ = true;
        busyUntilReset_ = faults_.busyAfterCancel < 0;
        busyLeft_ = std::max(0, faults_.busyAfterCancel);
        return std::vector<std::uint8_t>{};
    }
    if (requestType == 0x21 && request == kDeviceReset) {
        ++deviceResets_;
        attach();
        interruptHalted_ = false;
        return std::vector<std::uint8_t>{};
    }
    if (requestType == 0xA1 && request == kGetDeviceStatus) {
        std::vector<std::uint8_t> status;
        const bool busy = busyUntilReset_ || busyLeft_ > 0 || stalled_;
        if (busyLeft_ > 0) --busyLeft_;
        std::vector<std::uint32_t> haltedEndpoints;
        if (!busy) {
            if (bulkInHalted_) haltedEndpoints.push_back(kBulkInEndpoint);
            if (bulkOutHalted_) haltedEndpoints.push_back(kBulkOutEndpoint);
            if (interruptHalted_) haltedEndpoints.push_back(kInterruptInEndpoint);
        }
        appendLittleEndian<std::uint16_t>(status, static_cast<std::uint16_t>(4 + 4 * haltedEndpoints.size()));
        appendLittleEndian<std::uint16_t>(status, busy ? kStatusBusy : kStatusOK);
        for (std::uint32_t endpoint : haltedEndpoints) appendLittleEndian<std::uint32_t>(status, endpoint);
        if (status.size() > length) status.resize(length);
        return status;
    }
    return std::nullopt;
}

bool UsbCameraFunction::halted(std::uint8_t endpoint) const {
    if (endpoint == kBulkInEndpoint) return bulkInHalted_;
    if (endpoint == kBulkOutEndpoint) return bulkOutHalted_;
    if (endpoint == kInterruptInEndpoint) return interruptHalted_;
    return false;
}

void UsbCameraFunction::clearHalt(std::uint8_t endpoint) {
    if (endpoint == kBulkInEndpoint)
        bulkInHalted_ = false;
    else if (endpoint == kBulkOutEndpoint)
        bulkOutHalted_ = false;
    else if (endpoint == kInterruptInEndpoint)
        interruptHalted_ = false;
}

} // namespace lumeport::sim
