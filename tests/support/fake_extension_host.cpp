/*
 * Collects submitted requests under a mutex and replays the host's answers through the delegate of
 * the newest request of a given kind. Answering does not take a request off the list, so the same
 * one can receive several callbacks, for instance found properties and then a finish. Missing
 * requests or delegates are reported as test failures. The second fake serves a settable list of
 * device names and counts how often it is read.
 */
#include "support/fake_extension_host.h"

#include <gtest/gtest.h>

namespace lumeport {

void FakeExtensionHost::submitRequest(std::shared_ptr<ExtensionRequest> request) {
    std::lock_guard lock(mutex_);
    submitted_.push_back(std::move(request));
}

std::vector<std::shared_ptr<ExtensionRequest>> FakeExtensionHost::submitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
}

// Filters a copy taken by the other overload, which does the locking. Taking the mutex here as
// well would deadlock, since it is not recursive.
std::vector<std::shared_ptr<ExtensionRequest>> FakeExtensionHost::submitted(ExtensionRequest::Kind kind) const {
    std::vector<std::shared_ptr<ExtensionRequest>> matching;
    for (const auto& request : submitted()) {
        if (request->kind() == kind) matching.push_back(request);
    }
    return matching;
}

std::shared_ptr<ExtensionRequest> FakeExtensionHost::last(ExtensionRequest::Kind kind) const {
    auto matching = submitted(kind);
    // EXPECT, not ASSERT, because ASSERT needs a void function; the null return lets each caller
    // decide how to stop.
    EXPECT_FALSE(matching.empty()) << "no " << extensionRequestKindName(kind) << " request was submitted";
    return matching.empty() ? nullptr : matching.back();
}

void FakeExtensionHost::clear() {
    std::lock_guard lock(mutex_);
    submitted_.clear();
}

void FakeExtensionHost::foundProperties(const std::vector<ExtensionProperties>& properties) {
    auto request = last(ExtensionRequest::Kind::properties);
    // ASSERT returns from this helper only; the calling test goes on unless it checks for a fatal
    // failure.
    ASSERT_TRUE(request);
    auto delegate = request->delegate();
    ASSERT_TRUE(delegate) << "the properties request has no delegate";
    // No lock is held at this point, so the delegate may submit a further request from inside the
    // callback.
    delegate->requestFoundProperties(*request, properties);
}

void FakeExtensionHost::finish(ExtensionRequest::Kind kind, ExtensionRequestResult result) {
    auto request = last(kind);
    ASSERT_TRUE(request);
    auto delegate = request->delegate();
    ASSERT_TRUE(delegate);
    // With two requests of the same kind submitted, the later one gets the result and the earlier
    // stays unanswered.
    delegate->requestDidFinishWithResult(*request, result);
}

void FakeExtensionHost::fail(ExtensionRequest::Kind kind, long code, const std::string& description) {
    auto request = last(kind);
    ASSERT_TRUE(request);
    auto delegate = request->delegate();
    ASSERT_TRUE(delegate);
    delegate->requestDidFailWithError(*request, ExtensionRequestError{code, description});
}

ExtensionReplacementAction FakeExtensionHost::askReplacement(const ExtensionProperties& existing,
                                                             const ExtensionProperties& replacement) {
    auto request = last(ExtensionRequest::Kind::activation);
    auto delegate = request ? request->delegate() : nullptr;
    EXPECT_TRUE(delegate);
    // A value has to be returned even after the failure above, and cancel stands in when there is
    // no delegate to ask.
    if (!delegate) return ExtensionReplacementAction::cancel;
    return delegate->requestActionForReplacingExtension(*request, existing, replacement);
}

std::vector<std::string> FakeCaptureDeviceDiscovery::videoDeviceNames() {
    std::lock_guard lock(mutex_);
    // Counted under the same lock as the read, so look-ups from several threads are not lost.
    ++lookups_;
    return names_;
}

void FakeCaptureDeviceDiscovery::setNames(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
}

int FakeCaptureDeviceDiscovery::lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
}

// Identifier and path are the same for every copy, so tests vary only the versions and the state
// flags.
ExtensionProperties installedExtension(std::string shortVersion, std::string version, bool enabled,
                                       bool awaitingApproval, bool uninstalling) {
    ExtensionProperties properties;
    properties.bundleIdentifier = "com.corvane.lumeport.camera-extension";
    properties.bundleShortVersion = std::move(shortVersion);
    properties.bundleVersion = std::move(version);
    properties.isEnabled = enabled;
    properties.isAwaitingUserApproval = awaitingApproval;
    properties.isUninstalling = uninstalling;
    properties.url = "/home/user/.local/share/corvane-lumeport/systemextensions/com.corvane.lumeport.camera-extension";
    return properties;
}

} // namespace lumeport
