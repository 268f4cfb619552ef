/*
 * Creates extension requests and lets threads share them. A factory fixes the kind, the extension
 * identifier and a fresh random identifier, which are const from then on and need no lock. Only
 * the delegate can change later, so its setter and getter take the request's own mutex.
 */
#include "app/extension_request.h"

#include <cstdio>
#include <random>

namespace lumeport {

namespace {

std::string makeUuid() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    {
        // Each draw changes the generator's state, so requests made on several threads at once
        // must take turns.
        std::lock_guard lock(mutex);
        high = generator();
        low = generator();
    }
    // Version 4, variant 1.
    high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    // Clears the top two bits and sets them to binary 10, so the fourth group starts with 8, 9, A
    // or B: F123 becomes B123.
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

} // namespace

std::string_view extensionRequestKindName(ExtensionRequest::Kind kind) {
    switch (kind) {
        case ExtensionRequest::Kind::activation: return "activation";
        case ExtensionRequest::Kind::deactivation: return "deactivation";
        case ExtensionRequest::Kind::properties: return "properties";
        case ExtensionRequest::Kind::restart: return "restart";
    }
    // Reached only by a value outside the enumerators; with no default label, a compiler can warn
    // about a kind that is not handled.
    return "unknown";
}

ExtensionRequest::ExtensionRequest(Kind kind, std::string extensionIdentifier)
    : kind_(kind), extensionIdentifier_(std::move(extensionIdentifier)), identifier_(makeUuid()) {}

std::shared_ptr<ExtensionRequest> ExtensionRequest::activationRequest(std::string extensionIdentifier) {
    // std::make_shared could not call the private constructor, hence the plain new.
    return std::shared_ptr<ExtensionRequest>(new ExtensionRequest(Kind::activation, std::move(extensionIdentifier)));
}

std::shared_ptr<ExtensionRequest> ExtensionRequest::deactivationRequest(std::string extensionIdentifier) {
    return std::shared_ptr<ExtensionRequest>(new ExtensionRequest(Kind::deactivation, std::move(extensionIdentifier)));
}

std::shared_ptr<ExtensionRequest> ExtensionRequest::propertiesRequest(std::string extensionIdentifier) {
    return std::shared_ptr<ExtensionRequest>(new ExtensionRequest(Kind::properties, std::move(extensionIdentifier)));
}

std::shared_ptr<ExtensionRequest> ExtensionRequest::restartRequest(std::string extensionIdentifier) {
    return std::shared_ptr<ExtensionRequest>(new ExtensionRequest(Kind::restart, std::move(extensionIdentifier)));
}

std::string ExtensionRequest::description() const {
    return "<" + std::string(extensionRequestKindName(kind_)) + " request " + identifier_ + " for " +
           extensionIdentifier_ + ">";
}

void ExtensionRequest::setDelegate(std::weak_ptr<ExtensionRequestDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ExtensionRequestDelegate> ExtensionRequest::delegate() const {
    std::lock_guard lock(delegateMutex_);
    // Gives null once the delegate is gone; otherwise the returned pointer keeps it alive while
    // the caller uses it.
    return delegate_.lock();
}

} // namespace lumeport
