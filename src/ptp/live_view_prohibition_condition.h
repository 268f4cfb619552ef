#pragma once

#include "ptp/byte_buffer.h"
#include "ptp/live_view_prohibition_condition_options.h"
#include "ptp/ptp_receive_data.h"

#include <cstddef>
#include <memory>
#include <string>

namespace lumeport {

// The reasons the camera currently gives for refusing live view (device
// property 0xD1A4).
class LiveViewProhibitionCondition final : public PTPReceiveData {
public:
    explicit LiveViewProhibitionCondition(LiveViewProhibitionConditionOptions options)
        : prohibitionOptionSets_(options) {}

    // Exactly four bytes, one little-endian 32-bit value. Absent for any
    // other length.
    static std::shared_ptr<const LiveViewProhibitionCondition> fromReceiveData(ByteView data);

    bool isNoProhibitionCondition() const { return prohibitionOptionSets_.isEmpty(); }
    LiveViewProhibitionConditionOptions prohibitionOptionSets() const { return prohibitionOptionSets_; }

    // "isNoProhibitionCondition: true" or "... false"
    std::string description() const override;

private:
    static constexpr std::size_t propertyBytes = 4;
    LiveViewProhibitionConditionOptions prohibitionOptionSets_;
};

} // namespace lumeport
