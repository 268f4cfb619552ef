#pragma once

#include "app/settings/settings_storage.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

// The network cameras the user keeps, by address, in the order they were
// added. Stored as {"cameras": ["ptpip://HOST:PORT", ...]} in a document of
// its own beside the shared settings, so that clearing the shared suite
// leaves the list alone; other keys of the document are kept as they are.
// Addresses are stored as given: callers pass them normalised, so that one
// camera has one spelling.
class RememberedCameras {
public:
    static constexpr const char* kDocumentName = "cameras.json";
    static constexpr const char* kCamerasKey = "cameras";

    // notWritten: the storage failed or refused the file (a link, too large,
    // read-only); unreadable: the stored document is damaged. Either way
    // the file is left as it is.
    enum class Outcome {
        changed,
        unchanged,
        notWritten,
        unreadable
    };

    explicit RememberedCameras(std::shared_ptr<SettingsStorage> storage);

    // The stored addresses; empty when none are stored. A document that
    // cannot be read gives what could be read of it, and *problem says
    // what was wrong.
    std::vector<std::string> addresses(std::string* problem = nullptr) const;

    // Appends address; unchanged when it is remembered already. *problem
    // says why for notWritten and unreadable.
    Outcome add(const std::string& address, std::string* problem = nullptr);
    // Removes address; unchanged when it was not remembered.
    Outcome remove(const std::string& address, std::string* problem = nullptr);

    // Calls onChange with the stored addresses, on the storage's thread,
    // whenever the document may have changed. A document that cannot be
    // read then (refused, not JSON, a wrong part) is skipped, logged: the
    // last list given stays. nullptr when changes cannot be watched (logged).
    std::unique_ptr<SettingsStorageWatch> watch(std::function<void(const std::vector<std::string>&)> onChange);

    // The addresses of a stored document's text.
    static std::vector<std::string> parse(std::string_view text, std::string* problem);

private:
    Outcome change(const std::function<bool(std::vector<std::string>&)>& edit, std::string* problem);

    const std::shared_ptr<SettingsStorage> storage_;
};

} // namespace lumeport
