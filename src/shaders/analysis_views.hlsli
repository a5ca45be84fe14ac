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
// division) and no indexed array.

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

#define VANTOR_NITS_SCALE_HLSL_COLOUR(log10Nits, srgb) \
  float3(float(((srgb) >> 16) & 0xff), float(((srgb) >> 8) & 0xff), float((srgb) & 0xff)),
static const float3 kNitsScaleColours[VANTOR_NITS_SCALE_ANCHOR_COUNT] = {
    VANTOR_NITS_SCALE_ANCHORS(VANTOR_NITS_SCALE_HLSL_COLOUR)};
#undef VANTOR_NITS_SCALE_HLSL_COLOUR

// The scale's sRGB colour (0..1) for a luminance in nits: black at and below
// the lowest anchor (and for NaN), the top anchor at and above the highest,
// and between two anchors the straight line from one to the next by the
// fraction of the decade (each anchor weighted by its distance in decades).
float3 NitsScaleColour(float nits) {
  float t = log10(nits) - VANTOR_NITS_SCALE_LOWEST_DECADE;
  if (!(t > 0.0)) return float3(0.0, 0.0, 0.0);
  t = min(t, VANTOR_NITS_SCALE_ANCHOR_COUNT - 1.0);
  float3 colour = float3(0.0, 0.0, 0.0);
  [unroll] for (int k = 0; k < VANTOR_NITS_SCALE_ANCHOR_COUNT; ++k) {
    colour += kNitsScaleColours[k] * saturate(1.0 - abs(t - float(k)));
  }
  return colour * (1.0 / 255.0);
}

// `light`: the output pixel in BT.2020 linear light, 1 = 10,000 nits, as the
// HDR10 encode takes it. Gives the light of its scale colour at fixed light
// (sRGB 1 = VANTOR_NITS_SCALE_WHITE_NITS). Above Peak Brightness (by 0.1%,
// beyond the rounding of a pixel capped at the peak) in any channel the
// display clips: such pixels are crossed by diagonal magenta stripes, four
// pixels wide every eight.
float3 NitsMapLight(float3 light, int2 pos) {
  float nits = dot(light, float3(0.2627, 0.6780, 0.0593)) * 10000.0;
  float3 srgb = NitsScaleColour(nits);
  bool clipped = max(max(light.r, light.g), light.b) * 10000.0 > shader_injection.toneMapPeakNits * 1.001;
  bool stripe = (((pos.x + pos.y) >> 2) & 1) == 0;
  if (clipped && stripe) {
    srgb = float3(float((VANTOR_NITS_SCALE_ABOVE_PEAK >> 16) & 0xff), float((VANTOR_NITS_SCALE_ABOVE_PEAK >> 8) & 0xff),
                  float(VANTOR_NITS_SCALE_ABOVE_PEAK & 0xff)) * (1.0 / 255.0);
  }
  float3 lin;
  [unroll] for (int i = 0; i < 3; ++i) {
    lin[i] = (srgb[i] <= 0.04045) ? srgb[i] / 12.92 : pow((srgb[i] + 0.055) / 1.055, 2.4);
  }
  return mul(kBt709ToBt2020, lin) * (VANTOR_NITS_SCALE_WHITE_NITS * 1e-4);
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
