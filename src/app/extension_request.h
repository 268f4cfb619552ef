#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

// What the extension host knows about one installed copy of an extension.
struct ExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleShortVersion;
    std::string bundleVersion;
    bool isEnabled = false;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;
    // The copy's folder.
    std::filesystem::path url;

    bool operator==(const ExtensionProperties&) const = default;
};

// How a finished request ended.
enum class ExtensionRequestResult : int {
    completed = 0,
    willCompleteAfterReboot = 1,
};

// The answer to "an extension of another version is installed: replace it?".
enum class ExtensionReplacementAction : int {
    cancel = 0,
    replace = 1,
};

// Error codes of failed requests.
enum class ExtensionErrorCode : long {
    unknown = 1,
    missingEntitlement = 2,
    unsupportedParentBundleLocation = 3,
    extensionNotFound = 4,
    extensionMissingIdentifier = 5,
    duplicateExtensionIdentifier = 6,
    unknownExtensionCategory = 7,
    codeSignatureInvalid = 8,
    validationFailed = 9,
    forbiddenBySystemPolicy = 10,
    requestCanceled = 11,
    requestSuperseded = 12,
    authorizationRequired = 13,
};

struct ExtensionRequestError {
    long code = 0;
    std::string localizedDescription;

    static ExtensionRequestError make(ExtensionErrorCode code, std::string description) {
        return {static_cast<long>(code), std::move(description)};
    }
};

class ExtensionRequest;

// Hears how a request goes. The host calls these on the main queue.
class ExtensionRequestDelegate {
public:
    virtual ~ExtensionRequestDelegate() = default;

    // An activation found an installed copy of another version.
    virtual ExtensionReplacementAction requestActionForReplacingExtension(const ExtensionRequest& request,
                                                                          const ExtensionProperties& existing,
                                                                          const ExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval(const ExtensionRequest& request) = 0;
    virtual void requestDidFinishWithResult(const ExtensionRequest& request, ExtensionRequestResult result) = 0;
    virtual void requestDidFailWithError(const ExtensionRequest& request, const ExtensionRequestError& error) = 0;
    // A properties request: every installed copy of the extension.
    virtual void requestFoundProperties(const ExtensionRequest& request,
                                        const std::vector<ExtensionProperties>& properties) = 0;
};

// One request for one extension identifier. A request can be submitted
// again; each submission is answered on its own. The delegate is held
// weakly: answers to a request whose delegate is gone are dropped.
class ExtensionRequest {
public:
    enum class Kind {
        activation,
        deactivation,
        properties,
        // Ends the enabled extension at once, however it is (it serves no
        // more), and starts it again.
        restart
    };

    static std::shared_ptr<ExtensionRequest> activationRequest(std::string extensionIdentifier);
    static std::shared_ptr<ExtensionRequest> deactivationRequest(std::string extensionIdentifier);
    static std::shared_ptr<ExtensionRequest> propertiesRequest(std::string extensionIdentifier);
    static std::shared_ptr<ExtensionRequest> restartRequest(std::string extensionIdentifier);

    Kind kind() const { return kind_; }
    const std::string& extensionIdentifier() const { return extensionIdentifier_; }
    // Unique per request, in the form of a UUID.
    const std::string& identifier() const { return identifier_; }
    // "<activation request <identifier> for <extension identifier>>"
    std::string description() const;

    void setDelegate(std::weak_ptr<ExtensionRequestDelegate> delegate);
    std::shared_ptr<ExtensionRequestDelegate> delegate() const;

private:
    ExtensionRequest(Kind kind, std::string extensionIdentifier);

    const Kind kind_;
    const std::string extensionIdentifier_;
    const std::string identifier_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ExtensionRequestDelegate> delegate_;
};

std::string_view extensionRequestKindName(ExtensionRequest::Kind kind);

} // namespace lumeport
