#pragma once
// A small software rasteriser for Dear ImGui's draw lists: textured,
// vertex-coloured triangles inside each command's clip rectangle, blended the
// way ImGui's own renderers blend (source alpha over the destination, in the
// colours as stored), with the top-left fill rule so that the two triangles of
// a quad cover each pixel of their shared edge once.
#include <cstdint>
#include <string>
#include <vector>

struct ImDrawData;

namespace vantor::testhost {

// An RGBA image, 8 bits a channel, top row first.
struct Rgba8Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4

  const uint8_t* At(uint32_t x, uint32_t y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

// The one texture ImGui's draw lists use here: the font atlas.
struct DrawTexture {
  const void* id = nullptr;  // the ImTextureID the commands name
  const uint8_t* rgba = nullptr;
  int width = 0;
  int height = 0;
};

// Draws `data` over a canvas of `width` x `height` filled with `clear_rgba`
// (0..1, not premultiplied). Returns false and sets `error` when a command names
// another texture or asks for a user callback.
bool RasteriseDrawData(const ImDrawData& data, const DrawTexture& texture, uint32_t width, uint32_t height,
                       const float clear_rgba[4], Rgba8Image& out, std::string& error);

}  // namespace vantor::testhost
