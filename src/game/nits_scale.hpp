#ifndef VANTOR_GAME_NITS_SCALE_HPP
#define VANTOR_GAME_NITS_SCALE_HPP
// The false-colour scale of output luminance: one colour per decade of nits,
// black at 0.001 nits (and below) up to white at 10,000, interpolated linearly
// in light (the anchors' sRGB colours decoded) over log10(nits) between the
// anchors. The composites'
// Nits Map view (src/shaders/analysis_views.hlsli), the preview's shadow view
// (tools/preview) and the settings page's legend all draw from this one table.
//
// Keep this file valid for both a C++ compiler and an HLSL preprocessor (the
// shaders include it with VANTOR_HLSL defined): plain macros above the split.

// ANCHOR(log10 of the luminance in nits, sRGB colour as 0xRRGGBB), in order.
// The anchors sit on the consecutive decades -3 to 4; the shader relies on it.
#define VANTOR_NITS_SCALE_ANCHORS(ANCHOR) \
  ANCHOR(-3, 0x000000) /* black */        \
  ANCHOR(-2, 0x1a237e) /* dark blue */    \
  ANCHOR(-1, 0x0288d1) /* blue */         \
  ANCHOR(0, 0x26c6da)  /* cyan */         \
  ANCHOR(1, 0x43a047)  /* green */        \
  ANCHOR(2, 0xfdd835)  /* yellow */       \
  ANCHOR(3, 0xfb8c00)  /* orange */       \
  ANCHOR(4, 0xffffff)  /* white */
#define VANTOR_NITS_SCALE_ANCHOR_COUNT 8
#define VANTOR_NITS_SCALE_LOWEST_DECADE (-3)

// Pixels the display clips (brighter than Peak Brightness in any channel) are
// crossed by diagonal stripes of this colour, four pixels wide every eight,
// over their scale colour.
#define VANTOR_NITS_SCALE_ABOVE_PEAK 0xff00ff /* magenta */

// The Nits Map shows its colours at fixed light, the same on every display: an
// sRGB value of 1 is this many nits (the ITU-R BT.2408 reference white).
#define VANTOR_NITS_SCALE_WHITE_NITS 203

#ifndef VANTOR_HLSL

#include <cstdint>

namespace vantor::game {

struct NitsScaleAnchor {
  double log10_nits;
  uint32_t srgb;  // 0xRRGGBB
};

#define VANTOR_NITS_SCALE_DECLARE_ANCHOR(log10_nits, srgb) NitsScaleAnchor{log10_nits, srgb},
inline constexpr NitsScaleAnchor kNitsScale[] = {VANTOR_NITS_SCALE_ANCHORS(VANTOR_NITS_SCALE_DECLARE_ANCHOR)};
#undef VANTOR_NITS_SCALE_DECLARE_ANCHOR
static_assert(sizeof(kNitsScale) / sizeof(kNitsScale[0]) == VANTOR_NITS_SCALE_ANCHOR_COUNT);
static_assert([] {
  for (int i = 0; i < VANTOR_NITS_SCALE_ANCHOR_COUNT; ++i) {
    if (kNitsScale[i].log10_nits != VANTOR_NITS_SCALE_LOWEST_DECADE + i) return false;
  }
  return true;
}(), "the anchors sit on consecutive decades from the lowest");
static_assert(kNitsScale[0].srgb == 0x000000, "the scale starts at black (the Nits Map sums its hinges from black)");

inline constexpr uint32_t kNitsScaleAbovePeak = VANTOR_NITS_SCALE_ABOVE_PEAK;
inline constexpr double kNitsScaleWhiteNits = VANTOR_NITS_SCALE_WHITE_NITS;

}  // namespace vantor::game

#endif  // VANTOR_HLSL

#endif  // VANTOR_GAME_NITS_SCALE_HPP
