/*
 * Runs the activation command against a host that answers from another thread, or not at all, and
 * checks the exit status and the error text. The command submits its request and waits on the run
 * loop, while the host's worker posts the answer to the main queue. A finished activation gives 0
 * and no text; a failure or a missing answer gives 1 and one line of text.
 */
#include "app/activate_extension_command.h"
#include "common/main_queue.h"
#include "support/fake_extension_host.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace lumeport;
using namespace std::chrono_literals;
using Kind = ExtensionRequest::Kind;

namespace {

// Answers each activation from another thread through the main queue, as
// the real host does.
class AnsweringHost final : public ExtensionHost {
public:
    std::function<void(ExtensionRequestDelegate&, const ExtensionRequest&)> answer;
    std::vector<ExtensionReplacementAction> replacementAnswers;
    bool askReplacement = false;

    void submitRequest(std::shared_ptr<ExtensionRequest> request) override {
        submitted.push_back(request);
        // Without an answer the request is only recorded and no thread starts, which gives the
        // timeout test its silence.
        if (!answer) return;
        // A host with an answer can take one request: assigning over a thread that is still
        // joinable would end the process.
        worker = std::thread([this, request] {
            mainQueue().post([this, request] {
                // The delegate is looked up when the queue runs this, not at submission, because
                // it may be gone by then.
                auto delegate = request->delegate();
                if (!delegate) return;
                if (askReplacement) {
                    replacementAnswers.push_back(delegate->requestActionForReplacingExtension(
                        *request, installedExtension("1.0", "0", true), installedExtension("1.1", "0", false)));
                }
                answer(*delegate, *request);
            });
        });
    }
    ~AnsweringHost() override {
        // Destroying a joinable thread would end the process, so the worker is joined first.
        if (worker.joinable()) worker.join();
    }

    std::vector<std::shared_ptr<ExtensionRequest>> submitted;
    std::thread worker;
};

} // namespace

TEST(RunActivateExtension, ExitsZeroOnceTheActivationFinishedAndAnswersReplace) {
    AnsweringHost host;
    host.askReplacement = true;
    host.answer = [](ExtensionRequestDelegate& delegate, const ExtensionRequest& request) {
        delegate.requestDidFinishWithResult(request, ExtensionRequestResult::completed);
    };
    RunLoop loop;
    std::ostringstream err;
    EXPECT_EQ(runActivateExtension(host, "com.corvane.lumeport.camera-extension", loop, err, 5s), 0);
    ASSERT_EQ(host.submitted.size(), 1u);
    EXPECT_EQ(host.submitted[0]->kind(), Kind::activation);
    EXPECT_EQ(host.submitted[0]->extensionIdentifier(), "com.corvane.lumeport.camera-extension");
    EXPECT_EQ(host.replacementAnswers, std::vector<ExtensionReplacementAction>{ExtensionReplacementAction::replace});
    EXPECT_EQ(err.str(), "");
    // The main queue is process-wide, so it is cleared before the local loop goes away.
    setMainQueue(nullptr);
}

TEST(RunActivateExtension, AFailureExitsNonZeroWithTheFailureText) {
    AnsweringHost host;
    host.answer = [](ExtensionRequestDelegate& delegate, const ExtensionRequest& request) {
        // Code 1 appears by name and number, so the line reads "Unknown code: 1 - " and then this
        // message.
        delegate.requestDidFailWithError(request, {1, "the extension did not start: it ended right away"});
    };
    RunLoop loop;
    std::ostringstream err;
    EXPECT_EQ(runActivateExtension(host, "x.y", loop, err, 5s), 1);
    EXPECT_EQ(err.str(), "corvane-lumeport: the activation of x.y failed: Unknown code: 1 - the extension did not "
                         "start: it ended right away\n");
    setMainQueue(nullptr);
}

TEST(RunActivateExtension, NoAnswerWithinTheLimitIsAFailure) {
    AnsweringHost host;  // never answers
    RunLoop loop;
    std::ostringstream err;
    EXPECT_EQ(runActivateExtension(host, "x.y", loop, err, 100ms), 1);
    EXPECT_EQ(err.str(), "corvane-lumeport: the activation of x.y got no answer\n");
    setMainQueue(nullptr);
}
