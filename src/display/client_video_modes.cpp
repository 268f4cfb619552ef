/*
 * Converts picture fits and frame sizes to text, reads fit names back, and checks sizes and rates
 * by searching the header's constant tables, without keeping any state.
 */
#include "display/client_video_modes.h"

#include <algorithm>
#include <iterator>

namespace lumeport {

std::string pictureFitName(PictureFit fit) { return fit == PictureFit::Fill ? "fill" : "fit"; }

// The match is exact and case-sensitive: "Fill" or an empty string gives nullopt, leaving the
// choice of a default to the caller.
std::optional<PictureFit> pictureFitNamed(const std::string& name) {
    if (name == "fit") return PictureFit::Fit;
    if (name == "fill") return PictureFit::Fill;
    return std::nullopt;
}

bool isClientFrameSize(FrameSize size) {
    return std::find(std::begin(kClientFrameSizes), std::end(kClientFrameSizes), size) != std::end(kClientFrameSizes);
}

bool isClientFrameRate(std::uint32_t framesPerSecond) {
    return std::find(std::begin(kClientFrameRates), std::end(kClientFrameRates), framesPerSecond) !=
           std::end(kClientFrameRates);
}

std::string frameSizeName(FrameSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

} // namespace lumeport
