#ifndef VANTOR_ANALYSIS_VIEWS_HLSLI
#define VANTOR_ANALYSIS_VIEWS_HLSLI
// The analysis views the player picks on the settings page (injected field
// analysisView). They replace what the composites write to the HDR10 output:
//   Peak Calibration  a field at 10,000 nits (PQ 1.0) with squares at exactly
//                     Peak Brightness: on a display that clips at its real
//                     peak the squares vanish once the setting reaches it.
//   Nits Map          the output's luminance on the false-colour scale of
//                     game/nits_scale.hpp, at fixed light; pixels the display
//                     clips are striped magenta.
//   Split Compare     the left half runs the output stage as Vanilla does, the
//                     right half with the current settings; a grey divider.
// Any other value of the field, and an SDR output, draw the normal picture.
//
// Included by output_stage.hlsli after Pq and kBt709ToBt2020.
#include "game/nits_scale.hpp"

// The view for this dispatch: Off unless the output is HDR10 (hdrGamma != 0).
// VANTOR_WITHOUT_ANALYSIS_VIEWS compiles the views out: the GPU tests' and the
// benchmark's copy of the output stage as it is without them.
float AnalysisView(float hdrGamma) {
#ifdef VANTOR_WITHOUT_ANALYSIS_VIEWS
  return VANTOR_ANALYSIS_VIEW_OFF;
#else
  return (hdrGamma != 0.0) ? shader_injection.analysisView : VANTOR_ANALYSIS_VIEW_OFF;
#endif
}

// Split Compare: true for the pixels that show Vanilla (the left half).
bool ShowsVanillaHalf(float view, int2 pos, uint2 size) {
  return view == VANTOR_ANALYSIS_VIEW_SPLIT_COMPARE && pos.x < int(size.x / 2);
}

// The views cost little while off, also on a device that runs every side of a
// branch (as Mesa's CPU device does): each view only chooses the light that
// the one PQ encode at the end takes, with float arithmetic (no integer
// division, no pow on a pixel's value) and no array indexed by a pixel's value.

// --- Peak Calibration -------------------------------------------------------

// Squares of a ninth of the screen's height, one at the centre of each cell of
// a 3 x 3 grid but the top-left one, where the overlay opens.
bool InCalibrationSquare(int2 pos, uint2 size) {
  float2 s = float2(size);
  float2 cell = floor((float2(pos) + 0.5) * 3.0 / s);
  if (cell.x == 0.0 && cell.y == 0.0) return false;
  float side = max(floor(s.y / 9.0), 2.0);
  float2 d = float2(pos) - (floor((cell * 2.0 + 1.0) * s / 6.0) - floor(side * 0.5));
  return all(d >= 0.0) && all(d < side);
}

// The field at 10,000 nits (PQ 1.0), the squares at Peak Brightness.
float3 CalibrationLight(int2 pos, uint2 size) {
  float peak = clamp(shader_injection.toneMapPeakNits, 0.0, 10000.0) * 1e-4;
  return InCalibrationSquare(pos, size) ? float3(peak, peak, peak) : float3(1.0, 1.0, 1.0);
}

// --- Nits Map ---------------------------------------------------------------

// The sRGB decode of one value (0..1).
float SrgbDecode(float v) { return (v <= 0.04045) ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }

// An sRGB colour given as 0xRRGGBB, shown at the map's fixed light, as the
// HDR10 encode takes light (BT.2020, 1 = 10,000 nits): an sRGB value of 1 is
// VANTOR_NITS_SCALE_WHITE_NITS. The map calls it on constants only, which the
// compiler folds.
float3 FixedLight(uint srgb) {
  float3 lin = float3(SrgbDecode(float((srgb >> 16) & 0xff) / 255.0), SrgbDecode(float((srgb >> 8) & 0xff) / 255.0),
                      SrgbDecode(float(srgb & 0xff) / 255.0));
  return mul(kBt709ToBt2020, lin) * (VANTOR_NITS_SCALE_WHITE_NITS * 1e-4);
}

// The scale's colour at fixed light for a luminance in nits: black at and
// below the lowest anchor (and for NaN), the top anchor at and above the
// highest, and between two anchors the straight line in light from one to the
// next by the fraction of the decade. Mixed in light, not in sRGB values, the
// map decodes no pixel's colour. The line through the anchors is a sum of
// hinges: at each anchor k (t = k), the change of the slope per decade times
// max(t - k, 0). Each anchor adds the hinge at the one before it; the lowest
// anchor is black (game/nits_scale.hpp holds to it), so its own adds nothing.
// Straight-line code with no array: the anchors' light folds to constants.
float3 NitsScaleLight(float nits) {
  float t = log10(nits) - VANTOR_NITS_SCALE_LOWEST_DECADE;
  t = (t > 0.0) ? t : 0.0;
  t = min(t, VANTOR_NITS_SCALE_ANCHOR_COUNT - 1.0);
  float3 light = float3(0.0, 0.0, 0.0);
  float3 before = light;       // the previous anchor's light
  float3 slopeBefore = light;  // the slope up to the previous anchor
#define VANTOR_NITS_SCALE_HINGE(log10Nits, srgb)                                                      \
  {                                                                                                  \
    float3 here = FixedLight(srgb);                                                                  \
    float3 slope = here - before;                                                                    \
    float previous = float((log10Nits) - VANTOR_NITS_SCALE_LOWEST_DECADE - 1);                       \
    light += (slope - slopeBefore) * max(t - previous, 0.0);                                         \
    slopeBefore = slope;                                                                             \
    before = here;                                                                                   \
  }
  VANTOR_NITS_SCALE_ANCHORS(VANTOR_NITS_SCALE_HINGE)
#undef VANTOR_NITS_SCALE_HINGE
  return light;
}

// `light`: the output pixel in BT.2020 linear light, 1 = 10,000 nits, as the
// HDR10 encode takes it. Gives the light of its scale colour. Above Peak
// Brightness (by 0.1%, beyond the rounding of a pixel capped at the peak) in
// any channel the display clips: such pixels are crossed by diagonal magenta
// stripes, four pixels wide every eight.
float3 NitsMapLight(float3 light, int2 pos) {
  float3 shown = NitsScaleLight(dot(light, float3(0.2627, 0.6780, 0.0593)) * 10000.0);
  bool clipped = max(max(light.r, light.g), light.b) * 10000.0 > shader_injection.toneMapPeakNits * 1.001;
  bool stripe = (((pos.x + pos.y) >> 2) & 1) == 0;
  if (clipped && stripe) shown = FixedLight(VANTOR_NITS_SCALE_ABOVE_PEAK);
  return shown;
}

// --- Split Compare ----------------------------------------------------------

// The divider: the two columns either side of the middle, neutral grey at
// 100 nits.
bool OnSplitDivider(int2 pos, uint2 size) {
  int middle = int(size.x / 2);
  return pos.x == middle - 1 || pos.x == middle;
}

// --- The output -------------------------------------------------------------

// The light the HDR10 output encodes (BT.2020, 1 = 10,000 nits) for a pixel
// whose picture is `light`.
float3 AnalysisViewLight(float view, float3 light, int2 pos, uint2 size) {
  float3 shown = light;
  if (view == VANTOR_ANALYSIS_VIEW_PEAK_CALIBRATION) shown = CalibrationLight(pos, size);
  if (view == VANTOR_ANALYSIS_VIEW_NITS_MAP) shown = NitsMapLight(light, pos);
  if (view == VANTOR_ANALYSIS_VIEW_SPLIT_COMPARE && OnSplitDivider(pos, size)) shown = float3(0.01, 0.01, 0.01);
  return shown;
}

#endif
