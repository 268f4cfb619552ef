// The four-byte live-view prohibition condition.
#include "fuzz_check.h"
#include "ptp/live_view_prohibition_condition.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const lumeport::ByteView data(bytes, size);
    const auto condition = lumeport::LiveViewProhibitionCondition::fromReceiveData(data);
    // Any four bytes parse, so the object exists exactly when the size is 4; both a shorter and a
    // longer input must give null.
    FUZZ_CHECK((condition != nullptr) == (size == 4));
    if (!condition) return 0;
    const auto options = condition->prohibitionOptionSets();
    FUZZ_CHECK(condition->isNoProhibitionCondition() == (options.rawValue == 0));
    const std::string text = options.description();
    // The description must carry the raw value in decimal, whatever bits are set.
    FUZZ_CHECK(text.find(std::to_string(options.rawValue)) != std::string::npos);
    (void)condition->description();
    return 0;
}
