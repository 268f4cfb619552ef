// Renders every status screen as the virtual camera would show it (a
// 1024x768 pixel buffer) and saves each one as a PNG file, so the artwork
// and the conversion can be looked at outside a video application.
//
//   lumeport-status-screens OUTDIR [BUNDLE]
//
// BUNDLE defaults to the background application's bundle.

#include "common/build_config.h"
#include "common/bundle.h"
#include "display/display_image_list.h"
#include "display/display_pixel_buffer_list.h"
#include "display/png_writer.h"
#include "display/status_screen.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    using namespace lumeport;
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTDIR [BUNDLE]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const std::optional<Bundle> bundle =
        argc == 3 ? Bundle::at(argv[2]) : Bundle::containing(build::kInstalledAppExecutablePath);
    if (!bundle) {
        std::fprintf(stderr, "no bundle at %s\n", argc == 3 ? argv[2] : build::kInstalledAppExecutablePath);
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);

    DisplayPixelBufferList list(
        kDisplaySize, DisplayImageList([&bundle](const std::string& name, const std::string& type) {
            auto image = loadBundleImage(*bundle, name, type);
            if (!image)
                std::fprintf(stderr, "missing or undecodable: %s.%s (shown as black)\n", name.c_str(), type.c_str());
            return image;
        }));

    int failures = 0;
    const auto save = [&](const PixelBufferRef& buffer, const std::string& name) {
        const auto path = out / (name + ".png");
        if (!writePng(*buffer, path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            ++failures;
            return;
        }
        std::printf("%s\n", path.c_str());
    };
    for (StatusScreen screen : allStatusScreens()) {
        save(list.pixelBuffer(screen), std::string(statusScreenResourceName(screen)));
    }
    const auto black = list.blackPixelBuffer();
    save(black, "Black");
    std::printf("%s\n", black->description().c_str());
    return failures == 0 ? 0 : 1;
}
