#pragma once

// Compares a drawing with its golden image in tests/golden/, pixel by pixel
// with a small tolerance (fonts are pinned through the package list, so
// text comes out the same but for antialiasing). QUILLBOX_UPDATE_GOLDEN=1
// writes the drawing as the new golden image instead; a failed comparison
// leaves the drawing beside the build as NAME.actual.png.

#include "appkit/Drawing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testsupport {

inline ::testing::AssertionResult matchesGolden(const std::optional<std::string>& png,
                                                const std::string& name) {
    if (!png) {
        return ::testing::AssertionFailure() << name << ": nothing was drawn";
    }
    const std::filesystem::path golden =
        std::filesystem::path(QUILLBOX_GOLDEN_DIR) / (name + ".png");
    if (const char* update = std::getenv("QUILLBOX_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(golden, std::ios::binary) << *png;
        return ::testing::AssertionSuccess();
    }
    std::ifstream in(golden, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto expected = appkit::decodePNG(bytes.str());
    const auto actual = appkit::decodePNG(*png);
    const auto keep = [&] {
        std::ofstream(name + ".actual.png", std::ios::binary) << *png;
        return std::filesystem::absolute(name + ".actual.png").string();
    };
    if (!expected) {
        return ::testing::AssertionFailure()
               << "no golden image " << golden << " (drawn: " << keep() << ")";
    }
    if (!actual || actual->width != expected->width || actual->height != expected->height) {
        return ::testing::AssertionFailure()
               << name << ": drawn " << (actual ? actual->width : 0) << "x"
               << (actual ? actual->height : 0) << ", golden " << expected->width << "x"
               << expected->height << " (drawn: " << keep() << ")";
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < actual->argb.size(); ++i) {
        const std::uint32_t a = actual->argb[i];
        const std::uint32_t b = expected->argb[i];
        for (int shift = 0; shift < 32; shift += 8) {
            const int da = static_cast<int>((a >> shift) & 0xff);
            const int db = static_cast<int>((b >> shift) & 0xff);
            if (std::abs(da - db) > 24) {
                ++differing;
                break;
            }
        }
    }
    // Antialiased edges may move a little; shapes and colours may not.
    if (differing * 100 > actual->argb.size()) {
        return ::testing::AssertionFailure()
               << name << ": " << differing << " of " << actual->argb.size()
               << " pixels differ from the golden image (drawn: " << keep() << ")";
    }
    return ::testing::AssertionSuccess();
}

} // namespace testsupport
