#pragma once
// Image files through Debian's libraries: Radiance .hdr (stb_image), OpenEXR,
// and PNG (libpng).
#include <cstdint>
#include <string>
#include <vector>

#include "game_inputs.hpp"

namespace vantor::preview {

// The largest input image side the preview takes, in pixels.
inline constexpr long long kMaxImageSide = 16384;

// Reads a scene-linear image (.hdr or .exr). Returns false and sets `error`
// (a missing, foreign, cut-short or corrupt file, or a size outside 1 to
// kMaxImageSide pixels a side, the size named).
bool ReadSceneImage(const std::string& path, HostImage& image, std::string& error);

// Writes 16-bit (values 0..65535) or 8-bit RGB PNG rows, top row first.
bool WritePng16(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint16_t>& rgb,
                std::string& error);
// A 16-bit HDR10 picture (PQ, BT.2020): as WritePng16 with a cICP chunk that
// says so.
bool WriteHdr10Png(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint16_t>& rgb,
                   std::string& error);
bool WritePng8(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
               std::string& error);

}  // namespace vantor::preview
