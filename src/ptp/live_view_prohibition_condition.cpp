/*
 * Decodes the four-byte property into a set of prohibition flags and renders the yes-or-no answer
 * as text.
 */
#include "ptp/live_view_prohibition_condition.h"

#include "common/log.h"

namespace lumeport {

std::shared_ptr<const LiveViewProhibitionCondition> LiveViewProhibitionCondition::fromReceiveData(ByteView data) {
    // The length must be checked first because the read below does no bounds check of its own.
    if (data.size() != propertyBytes) return nullptr;
    const LiveViewProhibitionConditionOptions options(readLittleEndianUnchecked<std::uint32_t>(data, 0));
    Log::debug(options.description());
    return std::make_shared<const LiveViewProhibitionCondition>(options);
}

std::string LiveViewProhibitionCondition::description() const {
    return std::string("isNoProhibitionCondition: ") + (isNoProhibitionCondition() ? "true" : "false");
}

} // namespace lumeport
