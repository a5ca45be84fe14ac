// The draw-list rasteriser on hand-made draw lists: what a pixel gets where
// triangles meet, where a clip rectangle cuts, and from the texture.
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "testhost/real_imgui/rasteriser.hpp"

namespace {

using vantor::testhost::DrawTexture;
using vantor::testhost::RasteriseDrawData;
using vantor::testhost::Rgba8Image;

// A 2x1 texture: an opaque white texel and a transparent one.
const uint8_t kTexels[] = {255, 255, 255, 255, 255, 255, 255, 0};
const DrawTexture kTexture{kTexels, kTexels, 2, 1};
const ImVec2 kWhite{0.25f, 0.5f};
const ImVec2 kClear{0.75f, 0.5f};

// One draw list of quads (two triangles each, sharing a diagonal) in one command.
struct Quads {
  ImDrawList list{nullptr};
  ImDrawData data;
  explicit Quads(ImVec4 clip) {
    list.CmdBuffer.push_back(ImDrawCmd());
    list.CmdBuffer.back().ClipRect = clip;
    list.CmdBuffer.back().TextureId = const_cast<uint8_t*>(kTexels);
    data.Valid = true;
    data.CmdListsCount = 1;
    lists[0] = &list;
    data.CmdLists = lists;
    data.DisplayPos = ImVec2(0, 0);
    data.DisplaySize = ImVec2(16, 16);
    data.FramebufferScale = ImVec2(1, 1);
  }
  void Add(ImVec2 min, ImVec2 max, ImU32 colour, ImVec2 uv) {
    const auto base = ImDrawIdx(list.VtxBuffer.Size);
    for (ImVec2 p : {min, ImVec2(max.x, min.y), max, ImVec2(min.x, max.y)}) list.VtxBuffer.push_back({p, uv, colour});
    for (int i : {0, 1, 2, 0, 2, 3}) list.IdxBuffer.push_back(ImDrawIdx(base + i));
    list.CmdBuffer.back().ElemCount += 6;
  }
  Rgba8Image Draw() {
    Rgba8Image image;
    std::string error;
    const float black[4] = {0, 0, 0, 1};
    EXPECT_TRUE(RasteriseDrawData(data, kTexture, 16, 16, black, image, error)) << error;
    return image;
  }
  ImDrawList* lists[1];
};

// Half-transparent red over black: every pixel of the quad, those on its
// diagonal too, is blended exactly once (128), none outside it is touched.
TEST(Rasteriser, QuadCoversEachPixelOnceAndNothingElse) {
  for (float offset : {0.0f, 0.3f, 0.5f}) {
    SCOPED_TRACE(offset);
    Quads quads(ImVec4(0, 0, 16, 16));
    quads.Add(ImVec2(2 + offset, 3 + offset), ImVec2(12 + offset, 9 + offset), IM_COL32(255, 0, 0, 128), kWhite);
    const Rgba8Image image = quads.Draw();
    int covered = 0;
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const int red = image.At(x, y)[0];
        ASSERT_TRUE(red == 0 || red == 128) << x << "," << y << ": " << red;
        covered += red == 128;
      }
    }
    EXPECT_EQ(covered, 10 * 6);
  }
}

// Two quads side by side share an edge: no column is drawn by both or by neither.
TEST(Rasteriser, NeighbouringQuadsShareTheirEdge) {
  Quads quads(ImVec4(0, 0, 16, 16));
  quads.Add(ImVec2(1, 1), ImVec2(7.5f, 5), IM_COL32(0, 255, 0, 128), kWhite);
  quads.Add(ImVec2(7.5f, 1), ImVec2(14, 5), IM_COL32(0, 255, 0, 128), kWhite);
  const Rgba8Image image = quads.Draw();
  for (uint32_t x = 1; x < 14; ++x) EXPECT_EQ(image.At(x, 2)[1], 128) << x;
}

// The clip rectangle cuts the quad; the texture's alpha and the vertex colour multiply.
TEST(Rasteriser, ClipRectangleAndTextureAlpha) {
  Quads quads(ImVec4(4, 4, 8, 8));
  quads.Add(ImVec2(0, 0), ImVec2(16, 16), IM_COL32(0, 0, 255, 255), kWhite);
  quads.Add(ImVec2(0, 0), ImVec2(16, 16), IM_COL32(255, 255, 255, 255), kClear);
  const Rgba8Image image = quads.Draw();
  EXPECT_EQ(image.At(5, 5)[2], 255);  // the blue quad, the transparent texel over it leaves it
  EXPECT_EQ(image.At(5, 5)[0], 0);
  EXPECT_EQ(image.At(3, 5)[2], 0);  // left of the clip rectangle
  EXPECT_EQ(image.At(8, 5)[2], 0);  // its right edge is outside
  EXPECT_EQ(image.At(5, 8)[2], 0);

  quads.list.CmdBuffer.back().TextureId = nullptr;
  Rgba8Image image2;
  std::string error;
  const float black[4] = {0, 0, 0, 1};
  EXPECT_FALSE(RasteriseDrawData(quads.data, kTexture, 16, 16, black, image2, error));
  EXPECT_NE(error.find("texture"), std::string::npos) << error;
}

}  // namespace
