#ifndef VANTOR_OUTPUT_STAGE_HLSLI
#define VANTOR_OUTPUT_STAGE_HLSLI
// Output stage shared by both composites: colour table, user-interface layer,
// fade and the final encode. In Vanilla+ it inverts the table's display curve
// and re-applies it retargeted to the user's peak brightness. The analysis
// views (analysis_views.hlsli) replace the HDR10 output when one is chosen.
//
// The including program declares, at the game's registers:
//   Texture3D<float4> colourTable : register(t0);
//   Texture2D<float4> uiLayer : register(t9);
//   SamplerState linearSampler : register(s2);
//   RWTexture2D<float4> outputImage : register(u0);
//   RWTexture2D<float4> sceneOutputImage : register(u1);
#include "shader_injection.hlsli"
#include "color.hlsli"

struct OutputStageParams {
  float2 inverseSize;
  float hdrGamma;
  float4 uiTransform;
  float3 fadeColour;
  float fadeAmount;
  float tableScale;
  float tableScaleEnable;
  float hdrWhiteNits;
  float writeSceneOutput;
};

// Composite constants.
static const float3 kLuminanceComposite = float3(0.212639004, 0.715168655, 0.0721923187);
static const float3x3 kBt709ToAp1 = float3x3(
    0.613097429, 0.339523137, 0.0473794527,
    0.0701937228, 0.916353881, 0.0134523986,
    0.0206155926, 0.109569773, 0.869814634);
static const float3x3 kAp1ToBt709 = float3x3(
    1.70505095, -0.621792138, -0.0832588747,
    -0.130256414, 1.14080477, -0.0105483187,
    -0.0240033567, -0.128968969, 1.15297234);
static const float3x3 kBt709ToBt2020 = float3x3(
    0.627399981, 0.329299986, 0.0432999991,
    0.0691, 0.919499993, 0.0114000002,
    0.0164000001, 0.0879999995, 0.895600021);
// The builder's display curve with W = 300 and k = 1e-4.
static const float kCurveExponent = 0.828466833;

float3 TableCoordinates(float3 v) { return log2(v) * 0.053819444 + 0.553819478; }

// OKLab, with sign-keeping cube roots.
float3 LinearToOklab(float3 c) {
  float3 lms = float3(dot(c, float3(0.4122214708, 0.5363325363, 0.0514459929)),
                      dot(c, float3(0.2119034982, 0.6806995451, 0.1073969566)),
                      dot(c, float3(0.0883024619, 0.2817188376, 0.6299787005)));
  lms = SignedPow(lms, 1.0 / 3.0);
  return float3(dot(lms, float3(0.2104542553, 0.7936177850, -0.0040720468)),
                dot(lms, float3(1.9779984951, -2.4285922050, 0.4505937099)),
                dot(lms, float3(0.0259040371, 0.7827717662, -0.8086757660)));
}

float3 OklabToLinear(float3 lab) {
  float3 lms = float3(dot(lab, float3(1.0, 0.3963377774, 0.2158037573)),
                      dot(lab, float3(1.0, -0.1055613458, -0.0638541728)),
                      dot(lab, float3(1.0, -0.0894841775, -1.2914855480)));
  lms = lms * lms * lms;
  return float3(dot(lms, float3(4.0767416621, -3.3077115913, 0.2309699292)),
                dot(lms, float3(-1.2684380046, 2.6097574011, -0.3413193965)),
                dot(lms, float3(-0.0041960863, -0.7034186147, 1.7076147010)));
}

// The largest half float: the game's scene buffer holds nothing brighter
// that is finite.
static const float kSceneMax = 65504.0;

// The scene colour with infinities and anything beyond the half-float range
// brought to +-kSceneMax and NaN to 0 (tested on the bits, which no compiler
// may fold away as it may fold x != x).
float3 FiniteScene(float3 v) {
  float3 r;
  [unroll] for (int i = 0; i < 3; ++i) {
    bool isNan = (asuint(v[i]) & 0x7fffffffu) > 0x7f800000u;
    r[i] = isNan ? 0.0 : clamp(v[i], -kSceneMax, kSceneMax);
  }
  return r;
}

// The display scale the builder hid in the alpha of texels (0..15, 0, 0), or 0
// when the table does not carry a plausible one.
float ReadDisplayScale() {
  uint bits = 0;
  [unroll] for (uint i = 0; i < 16; ++i) {
    float a = colourTable.Load(int4(i, 0, 0, 0)).w;
    bits += (uint(round(a * 3.0)) << (2 * i)) & (3u << (2 * i));
  }
  float scale = asfloat(bits);
  return (scale > 0.1 && scale < 10.0) ? scale : 0.0;
}

// Solves (1e-8 / (6.28x + 1e-4) + 6.28x) / (1 + C x^0.828466833) = z for x,
// per channel: the builder's display curve (W = 300, k = 1e-4) times 300.
// Each step takes three transcendentals: x^0.828466833 is exp(0.828466833 u)
// and the two logarithms of the residual are one log of the quotient.
float3 InvertDisplayCurve(float3 z, float curveC) {
  float3 u = log(max(z, 1e-6) * 0.159235656);
  float3 lnZ = log(z);
  [unroll] for (int step = 0; step < 5; ++step) {
    float3 x = exp(u);
    float3 a = 6.28 * x;
    float3 ab = a + 1e-4;
    float3 n = 1e-8 / ab + a;
    float3 cxp = curveC * exp(kCurveExponent * u);
    float3 d = 1.0 + cxp;
    float3 g0 = log(n / d) - lnZ;
    float3 g1 = (6.28 - 6.28e-8 / (ab * ab)) * x / n - kCurveExponent * cxp / d;
    u = u - g0 / g1;
  }
  return exp(u);
}

// Undo the builder's encode, surround and primaries on a table colour G, and
// invert its display curve (Newton on u = ln x, five steps): the film-tonescale
// output that produced the entry.
float3 InvertTableColour(float3 g, float curveC) {
  float3 c;
  [unroll] for (int i = 0; i < 3; ++i) {
    c[i] = (g[i] >= 0.0392856896) ? pow((max(g[i], 0.0) + 0.055) / 1.055, 2.4) : g[i] * 0.077380158;
  }
  float3 xyz = mul(kBt709ToXyz, c);
  float sum = xyz.x + xyz.y + xyz.z;
  if (sum == 0.0) sum = 1e-10;
  float cx = xyz.x / sum;
  float cy = xyz.y / sum;
  float bigY = pow(max(xyz.y, 1e-12), 1.0192641);
  float yFloor = max(cy, 1e-10);
  xyz = float3(cx * bigY / yFloor, bigY, (1.0 - cx - cy) * bigY / yFloor);
  return InvertDisplayCurve(max(300.0 * mul(kXyzToAp1, xyz), 0.000100010002), curveC);
}

// Shadows: a luminance-only curve around 0.18, s = 1 neutral. Below 0.18 the
// luminance is scaled by 1 + b, b = q*0.0324*(yn^(1-s) - 1) for s > 1 (a lift)
// and q*0.0324*(1 - yn^(s-1)) for s < 1 (a crush). For s < 1, b falls without
// bound as yn goes to 0, so 1 + b is continued below 0.5 by 0.25 / -b, which
// meets it with the same value and slope: the curve stays positive and
// increasing, and its toe becomes the power law yn^(2-s). Zero and negative
// luminance (and NaN) are returned as they came; the caller keeps them.
float ShadowLuminance(float luminance, float s) {
  if (!(luminance > 0.0)) return luminance;
  float yn = luminance * 5.55555534;
  float y = 0.18 * yn;
  if (s == 1.0) return y;
  float lg = log2(yn);
  float w = (y > 0.01125) ? saturate(-0.25 * lg) : 1.0;
  float q = w * w * w * (6.0 * w * w - 15.0 * w + 10.0);
  float b;
  if (s > 1.0) {
    b = q * 0.0324 * (exp2((1.0 - s) * lg) - 1.0);
  } else {
    b = q * 0.0324 * (1.0 - exp2((s - 1.0) * lg));
  }
  float factor = (b >= -0.5) ? 1.0 + b : 0.25 / -b;
  return y * factor;
}

float3 Pq(float3 linearOver10000) {
  float3 ym = pow(linearOver10000, 0.159301758);
  return pow((0.8359375 + 18.8515625 * ym) / (1.0 + 18.6875 * ym), 78.84375);
}

// A display-encoded BT.709 colour as BT.2020 linear light, 1 = 10,000 nits.
float3 Hdr10Light(float3 o, float gamma, float whiteNits) {
  float3 l = exp2(gamma * log2(o));
  return mul(kBt709ToBt2020, l) * (whiteNits * 1e-4);
}

float3 EncodeHdr10(float3 o, float gamma, float whiteNits) { return Pq(Hdr10Light(o, gamma, whiteNits)); }

#include "analysis_views.hlsli"

void RunOutputStage(float3 sceneColour, float exposure, int2 screenPos, OutputStageParams p) {
  // The output's size as the game gives it (the reciprocal of inverseSize).
  uint2 size = uint2(1.0 / p.inverseSize + 0.5);
  float view = AnalysisView(p.hdrGamma);
  // The tone-map mode (field 3) this pixel runs: Vanilla in the left half of
  // Split Compare.
  float toneMapType = ShowsVanillaHalf(view, screenPos, size) ? 0.0 : shader_injection.toneMapTypeV2;

  // 1.
  float3 x = exposure * sceneColour;

  // 2. User-interface layer.
  float u = p.inverseSize.x * (float(screenPos.x) + 0.5) * p.uiTransform.x + p.uiTransform.z;
  float v = p.inverseSize.y * (float(screenPos.y) + 0.5) * p.uiTransform.y + p.uiTransform.w;
  float mask = saturate((1.0 - max(abs(u), abs(v))) * 4096.0);
  float4 ui = uiLayer.SampleLevel(linearSampler, float2(u * 0.5 + 0.5, v * 0.5 + 0.5), 0);
  float3 uiColour = ui.rgb;

  // 3. The game's table lookup.
  float3 tableColour = colourTable.SampleLevel(linearSampler, TableCoordinates(x), 0).rgb;
  tableColour *= (p.tableScaleEnable != 0.0) ? p.tableScale : 1.0;

  // 4. Display scale read-back.
  // (VANTOR_WITHOUT_VANILLA_PLUS compiles Vanilla+ out: the GPU benchmark's
  // measure of what Vanilla costs on a device that skips the unused branch.)
#ifdef VANTOR_WITHOUT_VANILLA_PLUS
  const bool vanillaPlusMode = false;
#else
  bool vanillaPlusMode = toneMapType == TONE_MAP_VANILLA_PLUS;
#endif
  // A branch, not ?: (which evaluates both sides): Vanilla skips the read-back.
  float scale = 0.0;
  if (vanillaPlusMode) scale = ReadDisplayScale();

  // 5.
  float3 sceneOut = tableColour;
  if (vanillaPlusMode && scale > 0.0 && p.hdrGamma != 0.0) {
    // 6.1
    float gamma = (shader_injection.gammaFix > 0.0) ? shader_injection.gammaFix : p.hdrGamma;
    // 6.2 (on the scene brought into the finite range: an overflowed pixel
    // would otherwise give inf / inf in the shadow step and land on black)
    float3 finiteX = FiniteScene(x);
    float3 scaled = shader_injection.paperWhiteV2 * finiteX;
    float luminance = dot(scaled, kLuminanceComposite);
    // 6.3
    float shadowed = ShadowLuminance(luminance, shader_injection.colorGradeShadows);
    float3 shaded = (luminance > 0.0) ? scaled * (shadowed / luminance) : scaled;
    // 6.4
    float3 lab1 = LinearToOklab(shaded);
    float3 lab0 = LinearToOklab(finiteX);
    float chroma0 = length(lab0.yz);
    float ratio = (chroma0 == 0.0) ? 1.0 : length(lab1.yz) / chroma0;
    float2 ab = ratio * shader_injection.colorGradeSaturation * lab0.yz;
    float3 colour = OklabToLinear(float3(lab1.x, ab));
    // 6.5
    colour = mul(kAp1ToBt709, max(mul(kBt709ToAp1, colour), 0.0));
    // 6.6
    float3 g = colourTable.SampleLevel(linearSampler, TableCoordinates(max(colour, 1e-10)), 0).rgb * scale;
    // 6.7, 6.8
    float curveC = 37443.0859 / pow(200.0 * scale + 11.0, 2.4);
    float3 pre = InvertTableColour(g, curveC);
    // 6.9
    float3 white = colourTable.SampleLevel(linearSampler, float3(0.984375, 0.984375, 0.984375), 0).rgb * scale;
    float3 preWhite = InvertTableColour(white, curveC);
    float xw = max(max(max(preWhite.x, preWhite.y), preWhite.z), 1.0);
    // 6.10
    float peak = shader_injection.toneMapPeakNits;
    float tPeak = pow(pow((pow(max(peak, 1.0) / 300.0, 1.0 / gamma) + 0.055) / 1.055, 2.4), 1.0192641) * 300.0;
    float target = min(tPeak, 6.27372026 * xw);
    float xwp = pow(xw, kCurveExponent);
    float curveC2 = 30.0 / ((xwp * 30.0) / (6.28 * xw / target - 1.0));
    // 6.11
    float3 a = 6.28 * pre;
    float3 y = (1e-8 / (a + 1e-4) + a) / (pow(max(pre, 1e-12), kCurveExponent) * curveC2 + 1.0) / 300.0;
    // 6.12
    float3 encoded = EncodeSrgbPiecewise(SurroundAndPrimaries(y));
    // 6.13
    sceneOut = min(encoded, pow(peak / 300.0, 1.0 / gamma)) * pow(300.0 / p.hdrWhiteNits, 1.0 / gamma);
    // 6.14
    uiColour = uiColour * pow(shader_injection.toneMapUINits / p.hdrWhiteNits, 1.0 / gamma);
  }

  // 7.1
  float3 o = sceneOut * mask * (1.0 - ui.a) + uiColour * mask;
  // 7.2
  o = o + (p.fadeColour - o) * p.fadeAmount;
  float3 os = sceneOut + (p.fadeColour - sceneOut) * p.fadeAmount;
  // 7.3
  if (p.hdrGamma == 0.0) {
    outputImage[screenPos] = float4(o, 1.0);
    if (p.writeSceneOutput != 0.0) sceneOutputImage[screenPos] = float4(os, 1.0);
    return;
  }
  // 7.4
  float decodeGamma = (toneMapType != 0.0 && shader_injection.gammaFix > 0.0) ? shader_injection.gammaFix : p.hdrGamma;
  outputImage[screenPos] = float4(Pq(AnalysisViewLight(view, Hdr10Light(o, decodeGamma, p.hdrWhiteNits), screenPos, size)), 1.0);
  if (p.writeSceneOutput != 0.0) {
    sceneOutputImage[screenPos] =
        float4(Pq(AnalysisViewLight(view, Hdr10Light(os, decodeGamma, p.hdrWhiteNits), screenPos, size)), 1.0);
  }
}

#endif
