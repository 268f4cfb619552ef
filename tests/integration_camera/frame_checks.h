#pragma once

#include "display/pixel_buffer.h"

#include <gtest/gtest.h>

namespace lumeport::testing {

// The status screens as the camera side builds them, for comparison.
PixelBufferRef defaultScreen();
PixelBufferRef highTemperatureScreen();
PixelBufferRef otherAppsScreen();

// Same size and the same bytes.
::testing::AssertionResult sameFrame(const PixelBufferRef& actual, const PixelBufferRef& expected);

// The simulator's test pattern of a frameWidth x frameHeight picture,
// centred on black in the display buffer: the four corner blocks, the
// grey background and, for a picture smaller than the display, the black
// border. JPEG leaves solid colours a few steps off; the bounds allow it.
::testing::AssertionResult showsTestPattern(const PixelBufferRef& buffer, int frameWidth, int frameHeight);

} // namespace lumeport::testing
