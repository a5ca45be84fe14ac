// Colour-table builder: recomputes the game's 32x32x32 grade + film tonescale +
// display-curve table, with the Night Black Fix applied to the lift in Vanilla+
// and the display scale hidden in the alpha of texels (0..15, 0, 0).
// Compiled five times: LOOKUP_TABLE_COUNT = 0..4 grading tables blended.
#include "shader_injection.hlsli"
#include "color.hlsli"

#ifndef LOOKUP_TABLE_COUNT
#error "LOOKUP_TABLE_COUNT must be 0 to 4"
#endif

cbuffer ToneMapLookupCB : register(b2) {
  float3 colourMatrixRow0 : packoffset(c0.x);
  float3 colourMatrixRow1 : packoffset(c1.x);
  float3 colourMatrixRow2 : packoffset(c2.x);
  float exposureLog2 : packoffset(c3.x);
  float outputLog2 : packoffset(c3.y);
  float shadowPivot : packoffset(c3.z);
  float highlightPivot : packoffset(c3.w);
  float hueShift : packoffset(c4.x);
  float contrast : packoffset(c4.y);
  float saturationOffset : packoffset(c4.z);
  float baseColourfulness : packoffset(c4.w);
  float3 lift : packoffset(c5.x);
  float displayScale : packoffset(c5.w);
  float3 gammaOffset : packoffset(c6.x);
  float curveWhite : packoffset(c6.w);
  float3 gain : packoffset(c7.x);
  float curveBlack : packoffset(c7.w);
  float3 shadowCompress : packoffset(c8.x);
  float shadowColourfulness : packoffset(c8.w);
  float3 midtonePull : packoffset(c9.x);
  float midtoneColourfulness : packoffset(c9.w);
  float3 highlightExpand : packoffset(c10.x);
  float highlightColourfulness : packoffset(c10.w);
  float enableLiftGammaGain : packoffset(c11.x);
  float enableToneZones : packoffset(c11.y);
  float greyscale : packoffset(c11.w);
  float4 tableWeights : packoffset(c12.x);
};

#if LOOKUP_TABLE_COUNT > 0
SamplerState gradingSampler : register(s2);
Texture3D<float3> gradingTable0 : register(t0);
#endif
#if LOOKUP_TABLE_COUNT > 1
Texture3D<float3> gradingTable1 : register(t1);
#endif
#if LOOKUP_TABLE_COUNT > 2
Texture3D<float3> gradingTable2 : register(t2);
#endif
#if LOOKUP_TABLE_COUNT > 3
Texture3D<float3> gradingTable3 : register(t3);
#endif
RWTexture3D<float4> colourTable : register(u0);

float3 LiftGammaGain(float3 v) {
  float night = (shader_injection.toneMapTypeV2 == TONE_MAP_VANILLA_PLUS)
                    ? saturate(1.0 - shader_injection.nightLiftFix)
                    : 1.0;
  float3 a = 1.5 * v;
  float3 r = a / (a + 1.0);
  float3 t = saturate((1.0 - night * lift) * (r - 1.0) + 1.0);
  float3 g = float3(gammaOffset.x > 0.0 ? 0.8 : 4.0, gammaOffset.y > 0.0 ? 0.8 : 4.0,
                    gammaOffset.z > 0.0 ? 0.8 : 4.0);
  float3 e = 1.0 - g * gammaOffset;
  float3 p = exp2(e * log2(t));
  float3 q = (2.0 / 3.0) * p / (1.0 - p);
  if (max(max(abs(gain.x), abs(gain.y)), abs(gain.z)) > 0.0) {
    float3 l = log2(q) + 3.0;
    return exp2(pow(1.0 + gain, max(l * 0.25 + 1.0, 0.0)) * l - 3.0);
  }
  return q;
}

float3 HueShift(float3 v) {
  float3 hsv = RgbToHsv(v);
  float h6 = frac(hsv.x + hueShift) * 6.0;
  float3 shifted = HsvToRgb(h6, hsv.y, hsv.z);
  return shifted * (dot(v, kLuminance709) / dot(shifted, kLuminance709));
}

float3 ColourfulnessContrast(float3 v) {
  float3 l = log2(v) + 3.0;
  float lum = exposureLog2 + 3.0 + log2(dot(v, kLuminance709));
  float s;
  if (abs(midtoneColourfulness) + abs(shadowColourfulness) + abs(highlightColourfulness) > 0.0) {
    float sh = Smoothstep01(saturate(1.0 - (0.4 - shadowPivot + lum) * 1.25));
    float hi = Smoothstep01(saturate((0.3 - highlightPivot + lum) * 1.66666663));
    s = saturate(1.0 - sh - hi) * midtoneColourfulness + baseColourfulness + sh * shadowColourfulness +
        hi * highlightColourfulness;
  } else {
    s = baseColourfulness;
  }
  float lmin = min(min(l.x, l.y), l.z);
  float lmax = max(max(l.x, l.y), l.z);
  float m = (s * exp2(lmin - lmax) + 1.0) * max(saturationOffset + 1.0, 0.0);
  return (m * (l - lum) + (lum - 0.959999979)) * contrast + 0.959999979;
}

float ToneZone(float o, float compress, float pull, float expand) {
  float a = (o < shadowPivot) ? 1.0 : 0.0;
  float w = max(1.0 - a * compress, 0.0) * (o - shadowPivot) + shadowPivot;
  float b = (w > highlightPivot) ? 1.0 : 0.0;
  float base = (pull > 0.0) ? highlightPivot : shadowPivot;
  float u = (1.0 - a - b) * pull;
  return base + min(saturate(u + 1.0), saturate(1.0 - u)) *
                    ((highlightPivot - base) + (w - highlightPivot) * max(b * expand + 1.0, 0.0));
}

// The film tonescale's hue of an AP0 colour, in degrees, centred on 0.
float RrtHueDegrees(float3 c) {
  float hue;
  if (c.x == c.y && c.y == c.z) {
    hue = 0.0;
  } else {
    float num = 1.73205081 * (c.y - c.z);
    float den = 2.0 * c.x - c.y - c.z;
    if (den == 0.0) {
      hue = (num >= 0.0) ? 90.0 : -90.0;
    } else {
      hue = degrees(atan2(num, den));
    }
  }
  if (hue < 0.0) hue += 360.0;
  if (hue > 180.0) hue -= 360.0;
  return hue;
}

float CubicBasisShaper(float hue) {
  if (!(hue > -67.5 && hue < 67.5)) return 0.0;
  float u = (hue + 67.5) * 4.0 / 135.0;
  int j = int(u);
  float f = u - float(j);
  float f2 = f * f;
  float f3 = f2 * f;
  if (j == 0) return f3 / 6.0;
  if (j == 1) return 1.0 / 6.0 + (f + f2) / 2.0 - f3 / 2.0;
  if (j == 2) return 2.0 / 3.0 - f2 + f3 / 2.0;
  if (j == 3) return 1.0 / 6.0 - f / 2.0 + f2 / 2.0 - f3 / 6.0;
  return 0.0;
}

float GamutCompressDistance(float d, float threshold, float inverseScale) {
  if (d < threshold) return d;
  float excess = d - threshold;
  return threshold + excess / pow(1.0 + pow(excess * inverseScale, 1.2), 1.0 / 1.2);
}

float SplineSegment(float k0, float k1, float k2, float t) {
  float a = 0.5 * k0 - k1 + 0.5 * k2;
  float b = -k0 + k1;
  float c = 0.5 * k0 + 0.5 * k1;
  return t * t * a + t * b + c;
}

// Segmented spline C5 of the film tonescale, one channel.
float SplineC5(float x) {
  static const float kLow[6] = {-4.0, -4.0, -3.15737653, -0.485249996, 1.84773242, 1.84773242};
  static const float kHigh[6] = {-0.718548238, 2.08103061, 3.6681242, 4.0, 4.0, 4.0};
  float log2x = log2(max(x, 3.05175781e-05));
  float knotLow = log2x * 0.2 + 3.49478626;
  float knotHigh = log2x * 0.166666657 + 0.412321836;
  float logy;
  if (knotLow <= 0.0) {
    logy = -4.0;
  } else if (knotLow < 3.0) {
    int j = int(knotLow);
    logy = SplineSegment(kLow[j], kLow[j + 1], kLow[j + 2], knotLow - float(j));
  } else if (knotHigh < 3.0) {
    int j = int(knotHigh);
    logy = SplineSegment(kHigh[j], kHigh[j + 1], kHigh[j + 2], knotHigh - float(j));
  } else {
    logy = 4.0;
  }
  return exp2(3.32192802 * logy);
}

// ACES reference rendering transform with this program's adjustments; AP0 in,
// AP1 out.
float3 FilmTonescale(float3 aces) {
  float cmax = max(max(aces.x, aces.y), aces.z);
  float cmin = min(min(aces.x, aces.y), aces.z);
  float saturation = (max(cmax, 1e-10) - max(cmin, 1e-10)) / max(cmax, 0.01);
  float yc = (aces.z + aces.y + aces.x +
              1.75 * sqrt(aces.z * (aces.z - aces.y) + aces.y * (aces.y - aces.x) + aces.x * (aces.x - aces.z))) /
             3.0;
  float sx = (saturation - 0.4) * 5.0;
  float st = max(1.0 - abs(sx / 2.0), 0.0);
  float glowGain = 0.025 * (sign(sx) * (1.0 - st * st) + 1.0);
  float glow;
  if (yc <= 0.0533333346) {
    glow = glowGain;
  } else if (yc >= 0.16) {
    glow = 0.0;
  } else {
    glow = glowGain * (0.08 / yc - 0.5);
  }
  aces *= 1.0 + glow;

  float weight = CubicBasisShaper(RrtHueDegrees(aces));
  aces.x = aces.x + weight * saturation * 0.27 * (0.03 - aces.x);

  aces = clamp(aces, 0.0, 65535.0);
  float3 ap1 = mul(kAp0ToAp1, aces);

  float ach = max(max(ap1.x, ap1.y), ap1.z);
  float3 d = 0.0;
  if (ach != 0.0) d = (ach - ap1) / abs(ach);
  d.x = GamutCompressDistance(d.x, 0.814999998, 3.05528307);
  d.y = GamutCompressDistance(d.y, 0.802999973, 3.49726105);
  d.z = GamutCompressDistance(d.z, 0.879999995, 6.81099463);
  ap1 = clamp(ach - d * abs(ach), 0.0, 65535.0);

  static const float3x3 kRrtSaturation = float3x3(
      0.970889151, 0.0269632842, 0.00214758189,
      0.0108891549, 0.986963272, 0.00214758189,
      0.0108891549, 0.0269632842, 0.962147534);
  ap1 = mul(kRrtSaturation, ap1);
  return float3(SplineC5(ap1.x), SplineC5(ap1.y), SplineC5(ap1.z));
}

float3 DisplayCurve(float3 x) {
  float3 a = 6.28 * x;
  float k = curveBlack;
  float w = curveWhite;
  float c = 30.0 / (w * 2.67072005e-06 * pow(displayScale * 200.0 + 11.0, 2.4));
  return (1.0 / w) * (k * k / (k + a) + a) / (pow(x, 0.828466833) * c + 1.0);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  // 1. Logarithmic grid.
  float3 v = exp2(exposureLog2) * exp2(float3(id) * 0.580645144 - 10.0);

  // 2. Lift, gamma and gain (with the Night Black Fix on the lift).
  if (enableLiftGammaGain != 0.0) v = LiftGammaGain(v);

  // 3. Hue shift.
  if (hueShift != 0.0) v = HueShift(v);

  // 4. Colourfulness and contrast, log domain.
  float3 o = ColourfulnessContrast(v);

  // 5. Tone zones.
  if (enableToneZones != 0.0) {
    o = float3(ToneZone(o.x, shadowCompress.x, midtonePull.x, highlightExpand.x),
               ToneZone(o.y, shadowCompress.y, midtonePull.y, highlightExpand.y),
               ToneZone(o.z, shadowCompress.z, midtonePull.z, highlightExpand.z));
  }

  // 6. Back to linear.
  v = exp2(outputLog2 - 3.0 + o);

  // 7. To ACES AP0 through the game's colour matrix.
  float3 xyz = mul(kBt709ToXyz, v);
  xyz = xyz.x * colourMatrixRow0 + xyz.y * colourMatrixRow1 + xyz.z * colourMatrixRow2;
  float3 aces = mul(kXyzToAp0, mul(kBradfordD65ToD60, xyz));

  // 8. Film tonescale, 9. display curve, 10. surround, primaries and encode.
  float3 curve = DisplayCurve(FilmTonescale(aces));
  float3 encoded = EncodeSrgbPiecewise(SurroundAndPrimaries(curve));

  float3 outColour;
#if LOOKUP_TABLE_COUNT == 0
  // 11.
  outColour = encoded / displayScale;
#else
  // 12. Grading tables.
  // The encoded value as it is. A factor (1 / displayScale) * displayScale
  // here is not the same program everywhere: DXC emits it with fast-math
  // flags, which let the driver fold it to 1 (inf or 0 at a scale of 0 or
  // +inf), while glslang's SPIR-V computes it (NaN there, 1 ulp low at some
  // other scales).
  float3 graded = encoded;
  float3 gradedMax = max(graded, 1.0);
  float3 n = graded / gradedMax;
  float3 coord = n * 0.96875 + 0.015625;
  float3 blend = tableWeights.x * gradingTable0.SampleLevel(gradingSampler, coord, 0);
  float weightSum = tableWeights.x;
#if LOOKUP_TABLE_COUNT > 1
  blend += tableWeights.y * gradingTable1.SampleLevel(gradingSampler, coord, 0);
  weightSum += tableWeights.y;
#endif
#if LOOKUP_TABLE_COUNT > 2
  blend += tableWeights.z * gradingTable2.SampleLevel(gradingSampler, coord, 0);
  weightSum += tableWeights.z;
#endif
#if LOOKUP_TABLE_COUNT > 3
  blend += tableWeights.w * gradingTable3.SampleLevel(gradingSampler, coord, 0);
  weightSum += tableWeights.w;
#endif
  blend += saturate(1.0 - weightSum) * n;
  float blendLum = dot(blend, kLuminance709);
  float darkLift = max(1.0, (dot(n, kLuminance709) + 0.02) / (blendLum + 0.02));
  float smoothWeight = Smoothstep01(saturate(4.0 * pow(blendLum, 2.4)));
  outColour = (gradedMax / displayScale) * ((blend - darkLift * blend) * smoothWeight + darkLift * blend);
  if (greyscale != 0.0) outColour = dot(outColour, kLuminance709);
#endif

  // 13. Display scale, two bits per texel in the alpha of (0..15, 0, 0).
  float alpha = 1.0;
  if (id.x < 16 && id.y == 0 && id.z == 0) {
    alpha = float((asuint(displayScale) >> (2 * id.x)) & 3u) / 3.0;
  }

  // 14.
  colourTable[id] = float4(outColour, alpha);
}
