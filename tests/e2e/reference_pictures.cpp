/*
 * Produces reference pictures by decoding JPEGs and scaling them with a separable filter.
 * fitPicture() gets its target from fittedPictureRect(), turns each axis into lists of weighted
 * source pixels, and applies the columns and then the rows in floating point, rounding once at the
 * end. The test pattern and the screen drawings are held in function-local statics, so each is
 * decoded once per process and the returned references stay valid.
 */
#include "e2e/reference_pictures.h"

#include "test_pattern.h"

#include <turbojpeg.h>

#include "e2e/client_formats.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <cmath>
#include <fstream>
#include <iterator>

namespace lumeport::e2e {

namespace {

// Clears the lowest bit: 563 becomes 562, and 96 stays 96.
int evenDown(long long value) { return static_cast<int>(value & ~1LL); }

// One frame pixel along one axis: the picture pixels it is made of, and
// how much each weighs (the weights add up to one).
struct Tap {
    int source;
    double weight;
};
using Taps = std::vector<std::vector<Tap>>;

// Frame pixel i covers [i, i + 1) * scale of the picture.
Taps areaTaps(int sourceLength, int length) {
    // Shrinking 3 pixels to 2 gives a scale of 1.5: frame pixel 0 covers [0, 1.5), so it takes
    // picture pixel 0 with weight 2/3 and pixel 1 with 0.5 / 1.5 = 1/3.
    const double scale = static_cast<double>(sourceLength) / length;
    Taps taps(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const double from = i * scale, to = (i + 1) * scale;
        // The upper bound is held at sourceLength, because rounding in the last pixel's end could
        // otherwise let ceil reach one pixel past the picture.
        for (int s = static_cast<int>(std::floor(from)); s < std::min(sourceLength, static_cast<int>(std::ceil(to)));
             ++s) {
            const double overlap = std::min<double>(to, s + 1) - std::max<double>(from, s);
            // Drops slivers that exist only through floating-point error at a pixel boundary.
            // Dividing by the scale, the full width covered, is what brings the weights to a sum
            // of one.
            if (overlap > 1e-9) taps[static_cast<std::size_t>(i)].push_back({s, overlap / scale});
        }
    }
    return taps;
}

// Frame pixel i is sampled at the picture position of its centre,
// (i + 0.5) * scale - 0.5, held at the picture's edge pixels.
Taps bilinearTaps(int sourceLength, int length) {
    const double scale = static_cast<double>(sourceLength) / length;
    Taps taps(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        // Growing 2 pixels to 4 gives a scale of 0.5 and positions -0.25, 0.25, 0.75 and 1.25,
        // which the clamp turns into 0, 0.25, 0.75 and 1.
        const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, static_cast<double>(sourceLength - 1));
        const int left = static_cast<int>(std::floor(at));
        const double fraction = at - left;
        auto& tap = taps[static_cast<std::size_t>(i)];
        tap.push_back({left, 1 - fraction});
        // At the last picture pixel there is no right neighbour; the clamp makes the fraction 0
        // there, so the left tap carries the full weight.
        if (fraction > 1e-9 && left + 1 < sourceLength) tap.push_back({left + 1, fraction});
    }
    return taps;
}

Taps tapsFor(ScaleFilter filter, int sourceLength, int length) {
    return filter == ScaleFilter::Area ? areaTaps(sourceLength, length) : bilinearTaps(sourceLength, length);
}

} // namespace

ArgbImage argbImageOf(const PixelBuffer& buffer) {
    ArgbImage image{buffer.width(), buffer.height(), {}};
    image.pixels.reserve(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) image.pixels.push_back(buffer.pixel(x, y));
    }
    return image;
}

std::optional<ArgbImage> decodeJpeg(const std::vector<std::uint8_t>& jpeg) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    std::optional<ArgbImage> image;
    // The header is read first because the pixel buffer must have its full size before the decoder
    // writes into it.
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                            &colourspace) == 0 &&
        width > 0 && height > 0) {
        // Bytes B, G, R, A: 0xAARRGGBB read as little-endian words.
        ArgbImage decoded{
            width, height,
            std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
        // The pitch of width * 4 bytes means rows without padding, as ArgbImage::pixel() expects.
        // With any result but 0 the image stays nullopt.
        if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                          reinterpret_cast<unsigned char*>(decoded.pixels.data()), width, width * 4, height, TJPF_BGRA,
                          TJFLAG_ACCURATEDCT) == 0)
            image = std::move(decoded);
    }
    // Reached by success and failure alike, so the handle is released on both.
    tjDestroy(handle);
    return image;
}

std::optional<ArgbImage> decodeJpegFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decodeJpeg(jpeg);
}

FrameRect fittedPictureRect(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight) {
    // The aspect ratios are compared by cross-multiplying, which finds equal shapes exactly where
    // a division could round: 1024 x 768 in 640 x 480 gives 491520 on both sides. The products are
    // long long so that large sizes do not overflow int.
    const long long pictureWide = static_cast<long long>(pictureWidth) * frameHeight;
    const long long frameWide = static_cast<long long>(frameWidth) * pictureHeight;
    if (pictureWide == frameWide) return {0, 0, frameWidth, frameHeight};
    if (pictureWide > frameWide) {
        // The picture is relatively wider, so it fills the width. 1280 x 720 in 640 x 480 becomes
        // 640 * 720 / 1280 = 360 rows, starting at row (480 - 360) / 2 = 60.
        const int height = evenDown(static_cast<long long>(frameWidth) * pictureHeight / pictureWidth);
        return {0, evenDown((frameHeight - height) / 2), frameWidth, height};
    }
    // The picture is relatively narrower, so it fills the height. 1024 x 768 in 1920 x 1080
    // becomes 1080 * 1024 / 768 = 1440 columns, starting at column 240.
    const int width = evenDown(static_cast<long long>(frameHeight) * pictureWidth / pictureHeight);
    return {evenDown((frameWidth - width) / 2), 0, width, frameHeight};
}

ArgbImage fitPicture(const ArgbImage& picture, int frameWidth, int frameHeight, ScaleFilter filter) {
    if (picture.width == frameWidth && picture.height == frameHeight) return picture;
    const FrameRect rect = fittedPictureRect(picture.width, picture.height, frameWidth, frameHeight);
    ArgbImage frame{frameWidth, frameHeight,
                    std::vector<std::uint32_t>(
                        static_cast<std::size_t>(frameWidth) * static_cast<std::size_t>(frameHeight), 0xFF000000u)};
    // The taps are counted from the rectangle's own corner; its offset in the frame is added only
    // when the pixel is written.
    const Taps columns = tapsFor(filter, picture.width, rect.width);
    const Taps rows = tapsFor(filter, picture.height, rect.height);
    // Columns first, into rows of the picture's height, then down the rows.
    std::vector<double> narrowed(static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(picture.height) * 3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            double sum[3] = {0, 0, 0};
            for (const Tap& tap : columns[static_cast<std::size_t>(x)]) {
                const std::uint32_t argb = picture.pixel(tap.source, y);
                // Channels 0, 1 and 2 use the shifts 16, 8 and 0, that is red, green and blue.
                for (int c = 0; c < 3; ++c) sum[c] += tap.weight * ((argb >> (16 - 8 * c)) & 0xFF);
            }
            std::copy_n(sum, 3, &narrowed[(static_cast<std::size_t>(y) * rect.width + x) * 3]);
        }
    }
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            double sum[3] = {0, 0, 0};
            for (const Tap& tap : rows[static_cast<std::size_t>(y)]) {
                // tap.source is a picture row, which is why the intermediate keeps the picture's
                // full height, while x is already a column of the rectangle.
                const double* pixel = &narrowed[(static_cast<std::size_t>(tap.source) * rect.width + x) * 3];
                for (int c = 0; c < 3; ++c) sum[c] += tap.weight * pixel[c];
            }
            // Alpha is not filtered; each written pixel is made opaque here.
            std::uint32_t argb = 0xFF000000u;
            // The only rounding in both passes, so errors do not add up. The clamp keeps a level
            // within its 8 bits, since a larger one would spill into the next channel.
            for (int c = 0; c < 3; ++c)
                argb |= static_cast<std::uint32_t>(std::clamp(std::lround(sum[c]), 0L, 255L)) << (16 - 8 * c);
            frame.pixels[static_cast<std::size_t>(rect.y + y) * frameWidth + static_cast<std::size_t>(rect.x + x)] =
                argb;
        }
    }
    return frame;
}

const ArgbImage& decodedTestPattern() {
    static const ArgbImage pattern = [] {
        auto decoded = decodeJpeg(sim::TestPattern::jpeg(kNativeWidth, kNativeHeight, 0));
        // A failed decode is kept too, as an image of 0 x 0, so callers should check the size
        // before reading pixels.
        return decoded ? *decoded : ArgbImage{};
    }();
    return pattern;
}

bool changesBetweenPictures(int x, int y) {
    // The counter on its white box (x 360..655, y 16..87 of the pattern) and
    // the bar's rows (192..575), each widened by a 16-pixel JPEG block and
    // the chroma upsampling's reach.
    constexpr int kMargin = 24;
    // No lower bound on y is needed: the box starts at row 16, less than the margin from the top,
    // so rows 0 to 111 count, in columns 336 to 679.
    const bool counter = x >= 360 - kMargin && x < 656 + kMargin && y < 88 + kMargin;
    const bool bar = y >= 192 - kMargin && y < 576 + kMargin;
    return counter || bar;
}

const ArgbImage& screenDrawing(StatusScreen screen, int width, int height) {
    static std::map<std::tuple<StatusScreen, int, int>, ArgbImage> decoded;
    // The entry is inserted empty, and only the call that added it loads the file. A missing or
    // undecodable drawing therefore stays an empty image and is not tried again. Map entries do
    // not move when others are added, so earlier references hold.
    auto [at, added] = decoded.try_emplace({screen, width, height});
    if (added) {
        const std::string file = std::string(statusScreenResourceName(screen)) + ".jpg";
        const std::filesystem::path resources = LUMEPORT_SOURCE_DIR "/resources";
        const auto path =
            width == kNativeWidth && height == kNativeHeight
                ? resources / "app" / file
                : resources / "extension" / "screens" / (std::to_string(width) + "x" + std::to_string(height)) / file;
        if (auto image = decodeJpegFile(path)) at->second = std::move(*image);
    }
    return at->second;
}

} // namespace lumeport::e2e
