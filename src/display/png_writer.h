#pragma once

#include <filesystem>

namespace lumeport {

class DecodedImage;
class PixelBuffer;

// Writes the picture as an 8-bit RGBA PNG file (straight alpha), for tools
// and demos that keep what they saw. False when the file cannot be written.
bool writePng(const PixelBuffer& buffer, const std::filesystem::path& path);
bool writePng(const DecodedImage& image, const std::filesystem::path& path);

} // namespace lumeport
