#pragma once

#include <memory>
#include <string>

namespace lumeport {

// A dataset parsed from the data-in phase of a command. Receivers find out
// which one they got by its dynamic type (see receiveDataAs).
class PTPReceiveData {
public:
    virtual ~PTPReceiveData() = default;
    virtual std::string description() const = 0;
};

// A parsed dataset, or nullptr when there is none (no dataset for the
// command, or the camera's bytes were rejected).
using PTPReceiveDataPtr = std::shared_ptr<const PTPReceiveData>;

// The dataset as a `Dataset`, or nullptr when it is absent or of another type.
template <class Dataset>
std::shared_ptr<const Dataset> receiveDataAs(const PTPReceiveDataPtr& data) {
    return std::dynamic_pointer_cast<const Dataset>(data);
}

} // namespace lumeport
