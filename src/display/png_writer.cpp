/*
 * Writes a pixel buffer or a decoded image to disk as an RGBA PNG through libpng. Both overloads
 * end in one template that asks a callback for each ARGB row, converts it into a single reused row
 * buffer and passes that to libpng, so no second full picture is held. The overloads differ in
 * where rows come from and in whether their colours must first be divided by alpha.
 */
#include "display/png_writer.h"

#include "display/decoded_image.h"
#include "display/pixel_buffer.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace lumeport {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

enum class Alpha {
    Straight,
    Premultiplied
};

// Converts one row of ARGB to the RGBA order of PNG, undoing premultiplied
// alpha where needed (PNG stores straight alpha).
void toRgba(const std::uint8_t* argb, std::size_t pixels, Alpha alpha, std::uint8_t* rgba) {
    for (std::size_t i = 0; i < pixels; ++i, argb += 4, rgba += 4) {
        const unsigned a = argb[0];
        for (int c = 0; c < 3; ++c) {
            unsigned value = argb[c + 1];
            if (alpha == Alpha::Premultiplied && a != 0xFF) {
                // The added a / 2 rounds to nearest: value 64 at alpha 128 gives (16320 + 64) /
                // 128 = 128. Zero alpha is caught first because it would divide by zero, and the
                // clamp holds a colour larger than its alpha to 255.
                value = a == 0 ? 0 : std::min(255u, (value * 255 + a / 2) / a);
            }
            rgba[c] = static_cast<std::uint8_t>(value);
        }
        rgba[3] = static_cast<std::uint8_t>(a);
    }
}

// rowAt(y) gives the ARGB bytes of row y.
template <typename RowAt>
bool writeRgbaPng(int width, int height, Alpha alpha, RowAt rowAt, const std::filesystem::path& path) {
    // Checked before the file is opened, since opening with "wb" would empty an existing one.
    if (width <= 0 || height <= 0) return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    // libpng reports errors by longjmp; nothing with a destructor is created
    // between here and the end of the writing.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        toRgba(rowAt(y), static_cast<std::size_t>(width), alpha, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes can still fail to reach the file, and the closer ignores the result of
    // fclose, so success depends on this flush.
    return std::fflush(file.get()) == 0;
}

} // namespace

bool writePng(const PixelBuffer& buffer, const std::filesystem::path& path) {
    return writeRgbaPng(
        buffer.width(), buffer.height(), Alpha::Premultiplied, [&buffer](int y) { return buffer.row(y).data(); }, path);
}

bool writePng(const DecodedImage& image, const std::filesystem::path& path) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * 4;
    // The callback returns bare row pointers without a bounds check, so the bytes must cover width
    // * 4 * height up front.
    if (image.argb().size() < rowBytes * static_cast<std::size_t>(image.height())) return false;
    return writeRgbaPng(
        image.width(), image.height(), Alpha::Straight,
        [&image, rowBytes](int y) { return image.argb().data() + static_cast<std::size_t>(y) * rowBytes; }, path);
}

} // namespace lumeport
