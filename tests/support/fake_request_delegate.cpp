/*
 * Queues every command with its completion and lets the test finish them one at a time, oldest
 * first or by index. Entries are marked answered rather than removed, so indexes stay valid and
 * the full sending history can be read at the end. The completion runs while the mutex is held,
 * and that mutex is recursive so a completion can send again on the same thread.
 */
#include "support/fake_request_delegate.h"

#include <stdexcept>

namespace lumeport::testing {

void FakeRequestDelegate::ptpRequest(PTPCommandPtr command, PTPRequestCompletion completion) {
    std::lock_guard lock(mutex_);
    Request request;
    // Name, parameters and data are copied out while command is still valid; the move further down
    // empties it.
    const PTPOperationRequest operation = command->request();
    request.name = std::string(command->typeName());
    request.operationCode = operation.operationCode;
    request.parameters = operation.parameters;
    request.dataOut = command->optionData();
    request.command = std::move(command);
    request.completion = std::move(completion);
    requests_.push_back(std::move(request));
}

std::vector<std::string> FakeRequestDelegate::sentNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& request : requests_) names.push_back(request.name);
    return names;
}

// Order is that of sending, even when answers were given out of turn: with A, B and C sent and B
// answered, this gives A and C.
std::vector<std::string> FakeRequestDelegate::pendingNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& request : requests_) {
        if (!request.answered) names.push_back(request.name);
    }
    return names;
}

std::size_t FakeRequestDelegate::pendingCount() const { return pendingNames().size(); }

std::optional<std::size_t> FakeRequestDelegate::oldestPending() const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < requests_.size(); ++i) {
        if (!requests_[i].answered) return i;
    }
    return std::nullopt;
}

void FakeRequestDelegate::answer(PTPResponseCode code, PTPReceiveDataPtr data) {
    // The lock is released between finding the index and using it. That works because answers come
    // from a single thread and new commands are only appended.
    const auto index = oldestPending();
    if (!index) throw std::logic_error("no command is waiting for an answer");
    answerRequest(*index, code, std::move(data));
}

void FakeRequestDelegate::answerWithoutResponse(PTPReceiveDataPtr data) {
    const auto index = oldestPending();
    if (!index) throw std::logic_error("no command is waiting for an answer");
    // Passing no code gives the completion an absent response, which differs from a response
    // carrying an error code.
    answerRequest(*index, std::nullopt, std::move(data));
}

void FakeRequestDelegate::answerRequest(std::size_t index, std::optional<PTPResponseCode> code,
                                        PTPReceiveDataPtr data) {
    std::lock_guard lock(mutex_);
    // at() throws for an index past the end. The reference survives commands sent by the
    // completion, since appending to a deque does not move its elements.
    Request& request = requests_.at(index);
    if (request.answered) throw std::logic_error("command " + request.name + " was answered already");
    // Set before the completion runs, so a nested call to answer() picks the next command and not
    // this one again.
    request.answered = true;
    // Taken out first: the completion may send (and so grow requests_).
    PTPRequestCompletion completion = std::move(request.completion);
    request.completion = nullptr;
    std::optional<PTPOperationResponse> response;
    if (code) response = PTPOperationResponse{rawValue(*code), 0, {}};
    if (completion) completion(std::move(response), std::move(data), std::nullopt);
}

} // namespace lumeport::testing
