/*
 * Draws ImGui's triangles in software into an 8-bit RGBA image. RasteriseDrawData fills a float
 * canvas with the clear colour, then walks lists, commands and index triples in order, since each
 * triangle blends over what earlier ones left. Triangle tests pixel centres, interpolates the
 * vertex attributes and samples the texture. Bytes are written to the output only after everything
 * is drawn, so a refused command leaves it untouched.
 */
#include "testhost/real_imgui/rasteriser.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vantor::testhost {

namespace {

// Positions in 1/256 pixel: exact integer edge functions, so that a pixel on
// an edge two triangles share is decided the same way (with opposite signs)
// for both.
constexpr int64_t kSubpixel = 256;

struct Point {
  int64_t x, y;
};

// Twice the signed area of a, b, p; swapping a and b flips the sign. With y pointing down,
// a=(0,0), b=(256,0), p=(0,256) gives +65536.
int64_t Edge(const Point& a, const Point& b, const Point& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// The tie rule for a pixel centre exactly on an edge: of an edge's two
// directions exactly one owns it.
bool OwnsTies(const Point& a, const Point& b) { return b.y > a.y || (b.y == a.y && b.x < a.x); }

struct Canvas {
  uint32_t width, height;
  std::vector<float> rgba;  // 0..1
};

// Keeps a reference, so the DrawTexture must outlive it.
struct Texture {
  const DrawTexture& source;
  // Bilinear sample at texture coordinates (u, v), clamped at the edges.
  void Sample(float u, float v, float out[4]) const {
    // Texel centres lie at half coordinates: with width 4, u = 0.5 gives x = 1.5, an equal mix of
    // texels 1 and 2.
    const float x = u * float(source.width) - 0.5f, y = v * float(source.height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float tx = x - fx, ty = y - fy;
    auto texel = [&](int px, int py, int c) {
      px = std::clamp(px, 0, source.width - 1);
      py = std::clamp(py, 0, source.height - 1);
      return float(source.rgba[(size_t(py) * size_t(source.width) + size_t(px)) * 4 + size_t(c)]) / 255.0f;
    };
    const int x0 = int(fx), y0 = int(fy);
    for (int c = 0; c < 4; ++c) {
      const float top = texel(x0, y0, c) * (1 - tx) + texel(x0 + 1, y0, c) * tx;
      const float bottom = texel(x0, y0 + 1, c) * (1 - tx) + texel(x0 + 1, y0 + 1, c) * tx;
      out[c] = top * (1 - ty) + bottom * ty;
    }
  }
};

void Colour(ImU32 c, float out[4]) {
  out[0] = float((c >> IM_COL32_R_SHIFT) & 0xFF) / 255.0f;
  out[1] = float((c >> IM_COL32_G_SHIFT) & 0xFF) / 255.0f;
  out[2] = float((c >> IM_COL32_B_SHIFT) & 0xFF) / 255.0f;
  out[3] = float((c >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
}

// Clip rectangle in whole pixels [x0, x1) x [y0, y1), as a scissor rectangle.
struct Clip {
  int64_t x0, y0, x1, y1;
};

// May swap entries of the caller's v, which is refilled for each triangle.
void Triangle(Canvas& canvas, const Texture& texture, const Clip& clip, const ImDrawVert* v[3]) {
  Point p[3];
  for (int i = 0; i < 3; ++i) {
    p[i] = {std::llround(double(v[i]->pos.x) * kSubpixel), std::llround(double(v[i]->pos.y) * kSubpixel)};
  }
  int64_t area = Edge(p[0], p[1], p[2]);
  // A triangle without area covers nothing, and the weights below divide by area.
  if (area == 0) return;
  if (area < 0) {  // ImGui draws both windings; make this one positive
    std::swap(p[1], p[2]);
    // Vertices swap along with points, so each weight still meets its own colour and uv.
    std::swap(v[1], v[2]);
    area = -area;
  }
  // Integer division truncates toward zero, so the box is widened by a pixel on both sides; the
  // edge tests reject the excess.
  const int64_t min_x = std::max(clip.x0, std::min({p[0].x, p[1].x, p[2].x}) / kSubpixel - 1);
  const int64_t max_x = std::min(clip.x1 - 1, std::max({p[0].x, p[1].x, p[2].x}) / kSubpixel + 1);
  const int64_t min_y = std::max(clip.y0, std::min({p[0].y, p[1].y, p[2].y}) / kSubpixel - 1);
  const int64_t max_y = std::min(clip.y1 - 1, std::max({p[0].y, p[1].y, p[2].y}) / kSubpixel + 1);
  // Edge i is opposite vertex i.
  const Point* edge[3][2] = {{&p[1], &p[2]}, {&p[2], &p[0]}, {&p[0], &p[1]}};
  bool ties[3];
  // With windings made equal, triangles on either side of a shared edge run along it in opposite
  // directions, so just one of them claims a centre lying on it.
  for (int e = 0; e < 3; ++e) ties[e] = OwnsTies(*edge[e][0], *edge[e][1]);
  float colour[3][4];
  for (int i = 0; i < 3; ++i) Colour(v[i]->col, colour[i]);
  for (int64_t y = min_y; y <= max_y; ++y) {
    for (int64_t x = min_x; x <= max_x; ++x) {
      const Point centre{x * kSubpixel + kSubpixel / 2, y * kSubpixel + kSubpixel / 2};
      int64_t w[3];
      bool inside = true;
      for (int e = 0; e < 3 && inside; ++e) {
        w[e] = Edge(*edge[e][0], *edge[e][1], centre);
        // Leaving early keeps later w entries unset; they are read only when all three tests pass.
        inside = w[e] > 0 || (w[e] == 0 && ties[e]);
      }
      if (!inside) continue;
      // The three edge values add up to area, so the weights sum to 1.
      const double b0 = double(w[0]) / double(area), b1 = double(w[1]) / double(area), b2 = double(w[2]) / double(area);
      const float u = float(b0 * v[0]->uv.x + b1 * v[1]->uv.x + b2 * v[2]->uv.x);
      const float t = float(b0 * v[0]->uv.y + b1 * v[1]->uv.y + b2 * v[2]->uv.y);
      float texel[4];
      texture.Sample(u, t, texel);
      float src[4];
      for (int c = 0; c < 4; ++c) {
        src[c] = float(b0 * colour[0][c] + b1 * colour[1][c] + b2 * colour[2][c]) * texel[c];
      }
      float* dst = &canvas.rgba[(size_t(y) * canvas.width + size_t(x)) * 4];
      // Source-over with straight alpha: white at alpha 0.25 over black gives 0.25.
      for (int c = 0; c < 3; ++c) dst[c] = src[c] * src[3] + dst[c] * (1 - src[3]);
      dst[3] = src[3] + dst[3] * (1 - src[3]);
    }
  }
}

}  // namespace

bool RasteriseDrawData(const ImDrawData& data, const DrawTexture& texture, uint32_t width, uint32_t height,
                       const float clear_rgba[4], Rgba8Image& out, std::string& error) {
  // Triangle takes vertex positions directly as canvas pixels, so an offset or scale would
  // misplace everything.
  if (data.DisplayPos.x != 0.0f || data.DisplayPos.y != 0.0f || data.FramebufferScale.x != 1.0f ||
      data.FramebufferScale.y != 1.0f) {
    error = "the draw data does not start at the display's origin at scale 1";
    return false;
  }
  Canvas canvas{width, height, std::vector<float>(size_t(width) * height * 4)};
  for (size_t i = 0; i < size_t(width) * height; ++i) std::copy(clear_rgba, clear_rgba + 4, &canvas.rgba[i * 4]);
  const Texture sampler{texture};
  for (int l = 0; l < data.CmdListsCount; ++l) {
    const ImDrawList& list = *data.CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) {
        error = "a draw command asks for a user callback, which the picture renderer does not run";
        return false;
      }
      if (cmd.GetTexID() != texture.id) {
        error = "a draw command uses a texture other than the font atlas";
        return false;
      }
      const ImVec4& r = cmd.ClipRect;
      // Fractions are cut off, and limiting to the canvas keeps Triangle's pixel index in range.
      const Clip clip{std::max<int64_t>(0, int64_t(r.x)), std::max<int64_t>(0, int64_t(r.y)),
                      std::min<int64_t>(width, int64_t(r.z)), std::min<int64_t>(height, int64_t(r.w))};
      if (clip.x1 <= clip.x0 || clip.y1 <= clip.y0) continue;
      for (unsigned int e = 0; e + 2 < cmd.ElemCount; e += 3) {
        const ImDrawVert* v[3];
        for (int k = 0; k < 3; ++k) {
          // Indices count from the command's VtxOffset, not from the start of the vertex buffer.
          v[k] = &list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + e + unsigned(k))])];
        }
        Triangle(canvas, sampler, clip, v);
      }
    }
  }
  out.width = width;
  out.height = height;
  out.pixels.resize(canvas.rgba.size());
  for (size_t i = 0; i < canvas.rgba.size(); ++i) {
    // Rounds to nearest: 0.5 becomes 127.5, stored as 128.
    out.pixels[i] = uint8_t(std::lround(std::clamp(canvas.rgba[i], 0.0f, 1.0f) * 255.0f));
  }
  return true;
}

}  // namespace vantor::testhost
