/*
 * Finds which known status screen a native frame shows and hands back that screen as drawn for the
 * client's size. A frame enters at screenAt(), which has takeFingerprints() run once, asks
 * screenShown() for the index of the matching screen, then decodes that screen's drawing or reuses
 * the kept one. The index is what ties names_, fingerprints_ and each drawing's missing flags
 * together, so their order and length must agree. A frame that is not recognised, or has no usable
 * drawing, gives nothing.
 */
#include "display/drawn_screens.h"

#include "common/bundle.h"
#include "common/log.h"
#include "display/decoded_image.h"
#include "display/jpeg_decode.h"
#include "display/status_screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace lumeport {

namespace {

constexpr std::size_t kBytesPerPixel = 4;

// A 64-bit hash over bytes fed in pieces: four lanes of multiply-rotate
// rounds, so that the multiplications of neighbouring words overlap, then
// the lanes folded together and mixed.
class Hasher {
public:
    // Blocks of 32 bytes give eight bytes to each lane; leftover words go to lane 0 and leftover
    // bytes to lane 1. Leftovers are taken at the end of each call, so where the pieces are cut
    // can change the hash unless they are multiples of 32. A native row is 1024 * 4 = 4096 bytes
    // and the samples are 64 * 4 = 256, so neither leaves any.
    void add(const std::uint8_t* bytes, std::size_t count) {
        length_ += count;
        for (; count >= 32; bytes += 32, count -= 32) {
            for (std::size_t lane = 0; lane < 4; ++lane) lanes_[lane] = round(lanes_[lane], word(bytes + lane * 8));
        }
        for (; count >= 8; bytes += 8, count -= 8) lanes_[0] = round(lanes_[0], word(bytes));
        for (; count > 0; ++bytes, --count) lanes_[1] = round(lanes_[1], *bytes);
    }

    // The lanes are rotated by different amounts before they are added, so that their order
    // counts. Each shift and odd multiplication after that can be undone, so they spread the bits
    // without merging different values.
    std::uint64_t finish() const {
        std::uint64_t hash =
            std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
        hash ^= length_;
        hash ^= hash >> 33;
        hash *= kPrime2;
        hash ^= hash >> 29;
        hash *= kPrime3;
        hash ^= hash >> 32;
        return hash;
    }

private:
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;

    // Copied rather than read through a cast pointer, since the bytes need not be aligned for a
    // 64-bit read.
    static std::uint64_t word(const std::uint8_t* bytes) {
        std::uint64_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    static std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
        return std::rotl(lane + input * kPrime2, 31) * kPrime1;
    }

    // The arithmetic is unsigned, so the sum and 0 - kPrime1 wrap modulo 2^64.
    std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    std::uint64_t length_ = 0;
};

// Every pixel of the frame, row by row: the same for the same pixels
// whatever the stride.
std::uint64_t wholeFrameHash(const ArgbFrame& frame) {
    Hasher hasher;
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * kBytesPerPixel;
    for (std::uint32_t y = 0; y < frame.height; ++y) hasher.add(frame.pixels + y * frame.stride, rowBytes);
    return hasher.finish();
}

// Must hold before samplesHash() runs: the sample places are fixed for the native size and would
// fall outside a smaller frame. Rows may be padded, but not shorter than their pixels.
bool isNativeFrame(const ArgbFrame& frame) {
    return frame.pixels != nullptr && frame.width == kNativeFrameSize.width &&
           frame.height == kNativeFrameSize.height &&
           frame.stride >= static_cast<std::size_t>(frame.width) * kBytesPerPixel;
}

// A file that cannot be opened gives no bytes, which the callers treat as a missing picture.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string sizeFolder(FrameSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::vector<std::string> statusScreenNames() {
    std::vector<std::string> names;
    for (StatusScreen screen : allStatusScreens()) names.emplace_back(statusScreenResourceName(screen));
    return names;
}

std::vector<FrameSize> drawnSizes() {
    std::vector<FrameSize> sizes;
    for (FrameSize size : kClientFrameSizes) {
        if (size != kNativeFrameSize) sizes.push_back(size);
    }
    return sizes;
}

} // namespace

DrawnScreens::DrawnScreens(std::vector<std::string> names, std::vector<FrameSize> sizes, JpegReader read)
    : names_(std::move(names)), read_(std::move(read)) {
    // Calling an empty std::function throws; with this reader every picture counts as missing
    // instead.
    if (!read_) read_ = [](std::string_view, FrameSize) { return std::vector<std::uint8_t>{}; };
    for (FrameSize size : sizes) {
        if (size == kNativeFrameSize) continue;
        // Sized from the member, because the parameter names has already been moved from.
        drawings_.push_back(Drawing{size, std::nullopt, {}, std::vector<bool>(names_.size(), false)});
    }
    // Spread over the whole frame: one in each band of rows, the columns a
    // permutation of as many bands of columns.
    for (std::size_t i = 0; i < kSampleCount; ++i) {
        // 37 and 64 share no factor, so no column repeats. For i = 1 the band is 37, which gives
        // row 3 * 768 / 128 = 18 and column 75 * 1024 / 128 = 600, each the middle of its band.
        const std::size_t column = (i * 37) % kSampleCount;
        sampleRows_[i] = static_cast<std::uint32_t>((2 * i + 1) * kNativeFrameSize.height / (2 * kSampleCount));
        sampleColumns_[i] = static_cast<std::uint32_t>((2 * column + 1) * kNativeFrameSize.width / (2 * kSampleCount));
    }
}

// The reader keeps its own copy of the path, as it is called after the constructor has returned.
DrawnScreens::DrawnScreens(const std::filesystem::path& resources)
    : DrawnScreens(statusScreenNames(), drawnSizes(), [resources](std::string_view name, FrameSize size) {
          if (size == kNativeFrameSize) {
              return readFile(resources / (std::string(name) + "." + std::string(kStatusScreenResourceType)));
          }
          return readFile(drawingPath(resources, name, size));
      }) {}

DrawnScreens::DrawnScreens(const Bundle& bundle) : DrawnScreens(bundle.resourcesPath()) {}

std::filesystem::path DrawnScreens::drawingPath(const std::filesystem::path& resources, std::string_view name,
                                                FrameSize size) {
    return resources / "screens" / sizeFolder(size) /
           (std::string(name) + "." + std::string(kStatusScreenResourceType));
}

void DrawnScreens::takeFingerprints() {
    // Set before any reading, so the files are gone through once even if some fail. A screen that
    // fails here stays unrecognised for the life of the object.
    fingerprinted_ = true;
    fingerprints_.assign(names_.size(), std::nullopt);
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::vector<std::uint8_t> jpeg = read_(names_[i], kNativeFrameSize);
        // Decoded as the application decodes its screens (loadBundleImage).
        const auto image = jpeg.empty() ? nullptr : decodeJpeg(jpeg);
        // Sampling reaches row 762 and column 1016, past the end of a smaller picture.
        if (!image || image->width() != static_cast<int>(kNativeFrameSize.width) ||
            image->height() != static_cast<int>(kNativeFrameSize.height)) {
            Log::error("the screen " + names_[i] + " cannot be recognised: its " + sizeFolder(kNativeFrameSize) +
                       " picture is missing or does not decode to that size");
            continue;
        }
        // Borrows the pixels of image, so it must not outlive this pass of the loop.
        const ArgbFrame frame{image->argb().data(), kNativeFrameSize.width * kBytesPerPixel, kNativeFrameSize.width,
                              kNativeFrameSize.height};
        fingerprints_[i] = Fingerprint{samplesHash(frame), wholeFrameHash(frame)};
    }
}

// Needs a native frame. With a stride of 4096, sample 1 at row 18, column 600 starts at byte 18 *
// 4096 + 600 * 4 = 76128.
std::uint64_t DrawnScreens::samplesHash(const ArgbFrame& frame) const {
    std::uint8_t samples[kSampleCount * kBytesPerPixel];
    for (std::size_t i = 0; i < kSampleCount; ++i) {
        std::memcpy(samples + i * kBytesPerPixel,
                    frame.pixels + sampleRows_[i] * frame.stride + sampleColumns_[i] * kBytesPerPixel, kBytesPerPixel);
    }
    Hasher hasher;
    hasher.add(samples, sizeof samples);
    return hasher.finish();
}

// Needs the fingerprints taken first. If two names have the same picture, the lower index is
// returned.
std::optional<std::size_t> DrawnScreens::screenShown(const ArgbFrame& frame) const {
    const std::uint64_t samples = samplesHash(frame);
    // Filled at the first sample match and reused for later candidates, so the full hash is
    // computed at most once per frame.
    std::optional<std::uint64_t> whole;
    for (std::size_t i = 0; i < fingerprints_.size(); ++i) {
        if (!fingerprints_[i] || fingerprints_[i]->samples != samples) continue;
        // Screens share much of their artwork: more than one may match at
        // the sample places, the whole hash tells which it is.
        if (!whole) whole = wholeFrameHash(frame);
        if (fingerprints_[i]->whole == *whole) return i;
    }
    return std::nullopt;
}

std::optional<ArgbFrame> DrawnScreens::screenAt(const ArgbFrame& frame, FrameSize size) {
    const auto drawing = std::find_if(drawings_.begin(), drawings_.end(),
                                      [size](const Drawing& candidate) { return candidate.size == size; });
    if (drawing == drawings_.end() || !isNativeFrame(frame)) return std::nullopt;
    // Comes after the checks above, so a call for a size without drawings does not pay for
    // decoding the screens.
    if (!fingerprinted_) takeFingerprints();
    const auto screen = screenShown(frame);
    // A drawing that failed once is not read again for this size; other sizes keep their own
    // flags.
    if (!screen || drawing->missing[*screen]) return std::nullopt;

    // An empty optional differs from a filled one, so the first screen recognised also decodes
    // here.
    if (drawing->screen != screen) {
        const std::vector<std::uint8_t> jpeg = read_(names_[*screen], size);
        const auto declared = readJpegPictureSize(jpeg);
        const std::size_t stride = static_cast<std::size_t>(size.width) * kBytesPerPixel;
        // The placement below takes the declared size while the buffer is made for size, so a
        // larger picture would be written past its end.
        bool drawn = declared && declared->width == static_cast<int>(size.width) &&
                     declared->height == static_cast<int>(size.height);
        if (drawn) {
            // The pixels of the screen kept so far are overwritten from here on.
            drawing->screen.reset();
            // After the first use the length no longer changes, so the buffer stays in place and
            // frames returned earlier for this size see the new pixels.
            drawing->pixels.resize(stride * size.height);
            drawn =
                decodeJpegInto(jpeg, declared->width, declared->height,
                               JpegPlacement{drawing->pixels.data(), declared->width, declared->height, stride, 0, 0});
        }
        // After a header mismatch the drawing kept before is still whole and can be reused. After
        // a failed decode screen is already empty, so partly written pixels are not handed out.
        if (!drawn) {
            Log::error("the screen " + names_[*screen] + " has no drawing for " + sizeFolder(size) +
                       ": the picture is missing, of another size or does not decode");
            drawing->missing[*screen] = true;
            return std::nullopt;
        }
        drawing->screen = screen;
    }
    return ArgbFrame{drawing->pixels.data(), static_cast<std::size_t>(size.width) * kBytesPerPixel, size.width,
                     size.height};
}

} // namespace lumeport
