// SPDX-License-Identifier: MIT
// The GPU device and program tests need a display with an OpenGL 4.3 driver
// (the test command gives them Xvfb). Without any display named they skip,
// saying why, instead of failing; a display that is named but does not work
// still fails them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace gpu_test {

inline bool display_named()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

inline constexpr const char *NO_DISPLAY =
    "no display (DISPLAY and WAYLAND_DISPLAY are unset); run the GPU tests under xvfb-run -a";

}  // namespace gpu_test

// First statement of a test (or of a fixture's SetUp) that needs the display.
#define SKIP_WITHOUT_DISPLAY()                                                                     \
    do {                                                                                           \
        if (!gpu_test::display_named()) GTEST_SKIP() << gpu_test::NO_DISPLAY;                      \
    } while (false)
