#ifndef VANTOR_COLOR_HLSLI
#define VANTOR_COLOR_HLSLI
// Colour constants and conversions shared by the builders and the composites.
// Matrices are written row by row; mul(M, v) applies them to a column vector.

// Builders: BT.709 luminance weights.
static const float3 kLuminance709 = float3(0.2126, 0.7152, 0.0722);

static const float3x3 kBt709ToXyz = float3x3(
    0.412390828, 0.357584387, 0.180480748,
    0.212639034, 0.715168774, 0.0721922964,
    0.0193308201, 0.119194753, 0.95053196);
static const float3x3 kXyzToBt709 = float3x3(
    3.24096966, -1.53738308, -0.498610705,
    -0.969243646, 1.87596750, 0.0415550582,
    0.0556300804, -0.203976959, 1.05697155);
static const float3x3 kBradfordD65ToD60 = float3x3(
    1.01303494, 0.00610530889, -0.0149709629,
    0.00769822998, 0.998164833, -0.00503202993,
    -0.00284131011, 0.00468515977, 0.924506605);
static const float3x3 kXyzToAp0 = float3x3(
    1.04981077, 0.0, -9.74849972e-05,
    -0.495903045, 1.37331307, 0.0982400477,
    0.0, 0.0, 0.991252005);
static const float3x3 kAp0ToAp1 = float3x3(
    1.45143926, -0.236510754, -0.214928567,
    -0.0765537769, 1.17622972, -0.0996759236,
    0.00831614807, -0.00603244966, 0.997716308);
static const float3x3 kAp1ToXyz = float3x3(
    0.662454247, 0.134004191, 0.156187713,
    0.272228718, 0.674081743, 0.0536895171,
    -0.00557464967, 0.00406073499, 1.01033914);
static const float3x3 kXyzToAp1 = float3x3(
    1.6410234, -0.324803352, -0.236424714,
    -0.663662851, 1.61533165, 0.0167563483,
    0.0117218941, -0.00828444213, 0.988394856);

// Sign-keeping power, for the cube roots of OKLab.
float SignedPow(float x, float p) { return sign(x) * pow(abs(x), p); }
float3 SignedPow(float3 x, float p) { return sign(x) * pow(abs(x), p); }

// Hue (turns), saturation and value by the common branch-free method; used by
// the builders' hue shift and by the lens flare of the composite.
float3 RgbToHsv(float3 c) {
  float4 p = (c.y < c.z) ? float4(max(c.y, c.z), min(c.y, c.z), -1.0, 2.0 / 3.0)
                         : float4(c.y, c.z, 0.0, -1.0 / 3.0);
  float4 q = (c.x < p.x) ? float4(max(c.x, p.x), p.y, p.w, c.x) : float4(c.x, p.y, p.z, p.x);
  float chroma = q.x - min(q.w, q.y);
  float hue = abs((q.w - q.y) / (6.0 * chroma + 1e-10) + q.z);
  float saturation = chroma / (q.x + 1e-10);
  return float3(hue, saturation, q.x);
}

// Rebuild a colour from hue*6 (h6), saturation and value.
float3 HsvToRgb(float h6, float saturation, float value) {
  float r = ((saturate(abs(h6 - 3.0) - 1.0) - 1.0) * saturation + 1.0) * value;
  float g = ((saturate(2.0 - abs(h6 - 2.0)) - 1.0) * saturation + 1.0) * value;
  float b = ((saturate(2.0 - abs(h6 - 4.0)) - 1.0) * saturation + 1.0) * value;
  return float3(r, g, b);
}

float Smoothstep01(float u) { return u * u * (3.0 - 2.0 * u); }

// The builders' dark-to-dim surround step and display primaries (AP1 in,
// BT.709 out, clamped), shared with the composite's re-encode.
float3 SurroundAndPrimaries(float3 ap1) {
  float3 xyz = mul(kAp1ToXyz, ap1);
  float sum = xyz.x + xyz.y + xyz.z;
  if (sum == 0.0) sum = 1e-10;
  float cx = xyz.x / sum;
  float cy = xyz.y / sum;
  float bigY = pow(clamp(xyz.y, 0.0, 65535.0), 0.9811);
  float yFloor = max(cy, 1e-10);
  xyz = float3(cx * bigY / yFloor, bigY, (1.0 - cx - cy) * bigY / yFloor);
  float3 linear709 = mul(kXyzToBt709, mul(kAp1ToXyz, mul(kXyzToAp1, xyz)));
  return clamp(linear709, 0.0, 65535.0);
}

// The builders' piecewise sRGB encode.
float3 EncodeSrgbPiecewise(float3 c) {
  float3 encoded;
  [unroll] for (int i = 0; i < 3; ++i) {
    encoded[i] = (c[i] < 0.00303993281) ? 12.9232101 * c[i] : 1.055 * pow(c[i], 1.0 / 2.4) - 0.055;
  }
  return encoded;
}

#endif
