// PNG pictures of surfaces, for tests and screenshots: an 8-bit surface
// becomes a palette PNG, a 32-bit one a truecolour PNG; and PNG files read
// back into 32-bit surfaces to compare with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/gdi.h"

namespace qv::gdi {

// The PNG bytes of a surface; empty when encoding fails.
std::vector<uint8_t> encodePng(const Surface& s);
// Writes the PNG to `path` (through a temporary file renamed into place).
bool writePng(const Surface& s, const std::filesystem::path& path);
// A 32-bit surface with the picture of PNG bytes; nullptr when they are not
// a PNG this can read.
std::unique_ptr<Surface> decodePng(std::string_view bytes);

}  // namespace qv::gdi
