#pragma once

#include <cstdint>
#include <vector>

namespace lumeport::testing {

// Chroma subsampling of a test JPEG.
enum class ChromaSubsampling { s444, s422, s420 };

// A baseline JPEG of width x height pixels (colour gradients with a fine
// texture), compressed with 4:2:0 subsampling (or the one given) at `quality`.
std::vector<std::uint8_t> makeTestJpeg(int width, int height, int quality = 85,
                                       ChromaSubsampling subsampling = ChromaSubsampling::s420);

// A live-view data-in phase as a camera sends it: a header of `headerLength`
// bytes that holds no JPEG start marker, followed by the JPEG.
std::vector<std::uint8_t> makeLiveViewData(const std::vector<std::uint8_t>& jpeg, std::size_t headerLength = 384);

// The JPEG with its baseline frame header changed to declare width x height
// pixels; the scan data stays that of the real picture.
std::vector<std::uint8_t> declaringSize(std::vector<std::uint8_t> jpeg, int width, int height);

} // namespace lumeport::testing
