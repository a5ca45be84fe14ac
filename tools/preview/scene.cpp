/*
 * Paints a synthetic test picture and an interface layer of the same size into float RGBA buffers,
 * from nothing but the width and height. Almost every mark goes through one clipped rectangle fill
 * that replaces pixels, so whatever is drawn later covers what came before. The scene is stacked
 * top to bottom in sixths of the height, and the interface is built last as a separate image.
 * Pixels that nothing paints keep zero in all four channels.
 */
#include "scene.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantor::preview {
namespace {

// The far edges x1 and y1 are exclusive and clipped to the image, so a rectangle reaching past it
// is cut short. Values are stored without blending, alpha included.
void Fill(HostImage& img, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, float r, float g, float b, float a = 1) {
  for (uint32_t y = y0; y < y1 && y < img.height; ++y)
    for (uint32_t x = x0; x < x1 && x < img.width; ++x) {
      float* p = img.At(x, y);
      p[0] = r; p[1] = g; p[2] = b; p[3] = a;
    }
}

// 5x7 glyphs of the HUD text, one row per byte (bit 4 = left column).
struct Glyph {
  char c;
  uint8_t rows[7];
};
// A character used in a HUD string needs an entry here; Text draws nothing for one without.
constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
};

void Text(HostImage& img, uint32_t x0, uint32_t y0, const char* text, uint32_t scale) {
  // Each character takes six columns, five of glyph and one of gap. The space in "HUD TEXT"
  // matches no glyph but still advances i, which leaves the word gap.
  for (uint32_t i = 0; text[i]; ++i) {
    for (const Glyph& g : kGlyphs) {
      if (g.c != text[i]) continue;
      for (uint32_t row = 0; row < 7; ++row)
        for (uint32_t col = 0; col < 5; ++col)
          if (g.rows[row] & (0x10 >> col)) {
            uint32_t x = x0 + (i * 6 + col) * scale, y = y0 + row * scale;
            Fill(img, x, y, x + scale, y + scale, 1, 1, 1, 1);
          }
    }
  }
}

}  // namespace

double RampValue(uint32_t x, uint32_t width) {
  // Equal steps in x multiply the value by equal factors. With width 8, column 1 has t = 1/7 of
  // seven decades, giving 1e-3. A width of 1 yields kRampMin instead of dividing by zero.
  double t = width > 1 ? double(x) / (width - 1) : 0.0;
  return kRampMin * std::pow(kRampMax / kRampMin, t);
}

HostImage DefaultUi(uint32_t width, uint32_t height) {
  HostImage ui{width, height, std::vector<float>(size_t(width) * height * 4, 0.0f)};
  // Height 360 gives 3 pixels per glyph dot; heights below 120 would give 0 and are raised to 1.
  uint32_t scale = std::max<uint32_t>(1, height / 120);
  // A translucent HUD panel with white text and a full health bar.
  uint32_t px = width / 40, py = height - height / 6;
  // The panel has to come before its text and bar, since Fill would overwrite them.
  Fill(ui, px, py, px + 40 * 6 * scale / 2, height - height / 40, 0.05f, 0.05f, 0.05f, 0.5f);
  Text(ui, px + 2 * scale, py + 2 * scale, "HUD TEXT", scale);
  // The bar is 48 dots wide, matching the eight six-column cells of the text above it.
  Fill(ui, px + 2 * scale, py + 11 * scale, px + 50 * scale, py + 14 * scale, 1, 1, 1, 1);
  Text(ui, width / 40, height / 30, "V1", scale);
  return ui;
}

PreviewScene DefaultScene(uint32_t width, uint32_t height) {
  PreviewScene s;
  s.scene = HostImage{width, height, std::vector<float>(size_t(width) * height * 4, 0.0f)};
  HostImage& img = s.scene;
  const uint32_t band = height / 6;

  // Grey ramp, 1e-4 to 1e3 scene-linear.
  s.ramp_top = 0;
  s.ramp_bottom = band;
  for (uint32_t x = 0; x < width; ++x) {
    float v = float(RampValue(x, width));
    Fill(img, x, 0, x + 1, band, v, v, v);
  }
  // Colour patches at mid-grey and bright exposure.
  const float patches[8][3] = {{0.8f, 0.05f, 0.05f}, {0.05f, 0.7f, 0.05f}, {0.05f, 0.1f, 0.8f}, {0.05f, 0.6f, 0.7f},
                               {0.7f, 0.05f, 0.6f},  {0.8f, 0.7f, 0.05f},  {0.6f, 0.35f, 0.25f}, {0.2f, 0.3f, 0.08f}};
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t x0 = i * width / 8, x1 = (i + 1) * width / 8;
    for (uint32_t row = 0; row < 2; ++row) {
      float k = row == 0 ? 0.3f : 6.0f;
      // The 2-pixel inset leaves unpainted gutters between patches: at width 640 the first spans
      // columns 2 to 77.
      Fill(img, x0 + 2, band + row * band / 2 + 2, x1 - 2, band + (row + 1) * band / 2 - 2, patches[i][0] * k,
           patches[i][1] * k, patches[i][2] * k);
    }
  }
  // Night scene: dark sky gradient, a bright moon, dark buildings with lit windows.
  const uint32_t top = 2 * band, bottom = 5 * band;
  for (uint32_t y = top; y < bottom; ++y) {
    float t = float(y - top) / float(bottom - top);
    Fill(img, 0, y, width, y + 1, 0.002f + 0.006f * t, 0.003f + 0.007f * t, 0.008f + 0.01f * t);
  }
  const float cx = width * 0.75f, cy = top + band * 0.6f, radius = band * 0.35f;
  for (uint32_t y = top; y < bottom; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
      if (d < radius) Fill(img, x, y, x + 1, y + 1, 60.0f, 58.0f, 50.0f);
      else if (d < radius * 3) {
        // Glow falls linearly from 0.05 at the moon's rim to 0 at three radii, and is added to the
        // sky already painted there.
        float glow = 0.05f * (radius * 3 - d) / (radius * 2);
        float* p = img.At(x, y);
        p[0] += glow; p[1] += glow; p[2] += glow * 1.1f;
      }
    }
  // Buildings follow the moon so that they hide any glow behind them.
  for (uint32_t i = 0; i < 6; ++i) {
    uint32_t x0 = i * width / 7 + width / 28, x1 = x0 + width / 9;
    uint32_t y0 = top + band + (i % 3) * band / 3;
    // Dark facades from just above the colour table's floor (scene 2^-10) to a
    // few times it, where the Night Black Fix and Shadows settings show.
    const float facade = 0.0012f * float(1 + i);
    Fill(img, x0, y0, x1, bottom, facade, facade, facade * 1.2f);
    // Stepping wx by 10 leaves the remainder modulo 5 unchanged, so whole floors are lit or dark;
    // each floor down raises it by 1, giving two lit floors, then three dark.
    for (uint32_t wy = y0 + 6; wy + 6 < bottom; wy += 12)
      for (uint32_t wx = x0 + 4; wx + 6 < x1; wx += 10)
        if ((wx * 7 + wy * 3 + i) % 5 < 2) Fill(img, wx, wy, wx + 4, wy + 5, 2.5f, 1.6f, 0.6f);
  }
  // Saturated ramps: red, green and blue from 1e-3 to 1e2.
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t y0 = 5 * band + c * band / 3, y1 = 5 * band + (c + 1) * band / 3;
    for (uint32_t x = 0; x < width; ++x) {
      float v = float(1e-3 * std::pow(1e5, double(x) / (width - 1)));
      // The other two channels stay at 2% of the main one.
      float rgb[3] = {v * 0.02f, v * 0.02f, v * 0.02f};
      rgb[c] = v;
      Fill(img, x, y0, x + 1, y1, rgb[0], rgb[1], rgb[2]);
    }
  }
  s.ui = DefaultUi(width, height);
  return s;
}

}  // namespace vantor::preview
