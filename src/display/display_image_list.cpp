/*
 * Reads bundled image files, decodes them and caches the outcome per status screen. image() calls
 * the list's loader on the first request for a screen and stores what it returns, nullptr
 * included. The default loader goes through loadBundleImage(), where a failed lookup, open or
 * decode is logged and becomes nullptr.
 */
#include "display/display_image_list.h"

#include "common/bundle.h"
#include "common/log.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace lumeport {

std::shared_ptr<const DecodedImage> loadBundleImage(const Bundle& bundle, const std::string& name,
                                                    const std::string& type) {
    const auto path = bundle.pathForResource(name, type);
    if (!path) {
        Log::error("no resource " + name + "." + type + " in " + bundle.resourcesPath().string());
        return nullptr;
    }
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
        Log::error("cannot read the image " + path->string());
        return nullptr;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Decoded in full here, so the file's bytes can be dropped on return and later draws work from
    // finished pixels.
    auto image = decodeJpeg(bytes);
    if (!image) {
        Log::error("cannot decode the image " + path->string());
        return nullptr;
    }
    return image;
}

// Bundle::current() is called at each load, not when the list is constructed.
DisplayImageList::DisplayImageList()
    : DisplayImageList([](const std::string& name, const std::string& type) {
          return loadBundleImage(Bundle::current(), name, type);
      }) {}

DisplayImageList::DisplayImageList(Loader loader) : loader_(std::move(loader)) {}

std::shared_ptr<const DecodedImage> DisplayImageList::image(StatusScreen screen) {
    auto& entry = images_.at(static_cast<std::size_t>(screen));
    // Tests the optional, not the pointer inside it, so a stored nullptr counts as loaded.
    if (!entry) {
        // Stored whatever the outcome: an absent image is not looked for again.
        entry = loader_ ? loader_(std::string(statusScreenResourceName(screen)), std::string(kStatusScreenResourceType))
                        : nullptr;
    }
    return *entry;
}

} // namespace lumeport
