#pragma once
// Image files through Debian's libraries: Radiance .hdr (stb_image), OpenEXR,
// and PNG (libpng).
#include <cstdint>
#include <string>
#include <vector>

#include "game_inputs.hpp"

namespace vantor::preview {

// Reads a scene-linear image (.hdr or .exr). Returns false and sets `error`.
bool ReadSceneImage(const std::string& path, HostImage& image, std::string& error);

// Writes 16-bit (values 0..65535) or 8-bit RGB PNG rows, top row first.
bool WritePng16(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint16_t>& rgb,
                std::string& error);
bool WritePng8(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
               std::string& error);

}  // namespace vantor::preview
