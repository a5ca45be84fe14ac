/*
 * Computes in double precision what one texel of the colour table holds, and supplies the
 * clamp-to-edge sampling that the composites' reference shares. BuilderTexel turns a table index
 * into a log-spaced scene colour, runs it through the grading steps, the film tone scale and the
 * display curve, then blends in grading tables read through Texture3D. The order of these steps
 * matters, since each works in the space the previous one leaves. A texel depends on the arguments
 * alone. Its colour is divided by the display scale, which sixteen alpha values carry to the
 * output stage.
 */
#include "reference.hpp"
#include "reference_math.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace vantor::gpu_tests::reference {
namespace {

// Expects u within 0..1; callers saturate first, because the cubic turns back outside that range.
double Smooth(double u) { return u * u * (3 - 2 * u); }
double Sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

const Vec3 kLum709{0.2126, 0.7152, 0.0722};
const Mat3 kBradford{{{1.01303494, 0.00610530889, -0.0149709629},
                      {0.00769822998, 0.998164833, -0.00503202993},
                      {-0.00284131011, 0.00468515977, 0.924506605}}};
const Mat3 kXyzToAp0{{{1.04981077, 0, -9.74849972e-05}, {-0.495903045, 1.37331307, 0.0982400477}, {0, 0, 0.991252005}}};
const Mat3 kAp0ToAp1{{{1.4514393161, -0.2365107469, -0.2149285693},
                      {-0.0765537734, 1.1762296998, -0.0996759264},
                      {0.0083161484, -0.0060324498, 0.9977163014}}};
// Each row sums to 1, so a grey keeps its value while colours move slightly towards grey.
const Mat3 kRrtSat{{{0.970889151, 0.0269632842, 0.00214758189},
                    {0.0108891549, 0.986963272, 0.00214758189},
                    {0.0108891549, 0.0269632842, 0.962147534}}};

// ----- Sampling -------------------------------------------------------------

Vec4 Lerp(const Vec4& a, const Vec4& b, double t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t, a[3] + (b[3] - a[3]) * t};
}

}  // namespace

Vec4 Texture3D::Load(int x, int y, int z) const {
  x = std::clamp(x, 0, 31);
  y = std::clamp(y, 0, 31);
  z = std::clamp(z, 0, 31);
  // Four floats per texel with x running fastest: (1, 2, 3) starts at ((3 * 32 + 2) * 32 + 1) * 4
  // = 12548.
  const float* t = &(*texels)[((size_t(z) * 32 + y) * 32 + x) * 4];
  return {t[0], t[1], t[2], t[3]};
}

Vec4 Texture3D::Sample(const Vec3& uvw, bool linear) const {
  if (!linear) {
    // Clamping before the cast keeps the conversion to int defined for huge or infinite
    // coordinates; Load then brings -1 and 32 back to the edge texels.
    auto texel = [](double c) { return int(std::floor(std::clamp(c * 32, -1.0, 32.0))); };
    return Load(texel(uvw[0]), texel(uvw[1]), texel(uvw[2]));
  }
  double p[3], f[3];
  int i[3];
  for (int k = 0; k < 3; ++k) {
    // Far outside the texture every coordinate samples the edge texel.
    p[k] = std::clamp(uvw[k] * 32 - 0.5, -1.0, 32.0);
    i[k] = int(std::floor(p[k]));
    f[k] = p[k] - i[k];
  }
  // Blends along x, then y, then z. The + 1 neighbours may lie past the last texel, where Load
  // repeats the edge.
  Vec4 c00 = Lerp(Load(i[0], i[1], i[2]), Load(i[0] + 1, i[1], i[2]), f[0]);
  Vec4 c10 = Lerp(Load(i[0], i[1] + 1, i[2]), Load(i[0] + 1, i[1] + 1, i[2]), f[0]);
  Vec4 c01 = Lerp(Load(i[0], i[1], i[2] + 1), Load(i[0] + 1, i[1], i[2] + 1), f[0]);
  Vec4 c11 = Lerp(Load(i[0], i[1] + 1, i[2] + 1), Load(i[0] + 1, i[1] + 1, i[2] + 1), f[0]);
  return Lerp(Lerp(c00, c10, f[1]), Lerp(c01, c11, f[1]), f[2]);
}

Vec4 Texture2D::Load(int x, int y) const {
  // Must come before the clamps: with a width of 0 the upper bound would be -1, below the lower
  // one, which std::clamp does not allow.
  if (image == nullptr || image->width == 0) return {0, 0, 0, 0};
  x = std::clamp(x, 0, int(image->width) - 1);
  y = std::clamp(y, 0, int(image->height) - 1);
  const float* t = image->At(x, y);
  return {t[0], t[1], t[2], t[3]};
}

Vec4 Texture2D::Sample(double u, double v, bool linear) const {
  if (image == nullptr || image->width == 0) return {0, 0, 0, 0};
  double w = image->width, h = image->height;
  if (!linear) return Load(int(std::floor(u * w)), int(std::floor(v * h)));
  double px = u * w - 0.5, py = v * h - 0.5;
  int ix = int(std::floor(px)), iy = int(std::floor(py));
  double fx = px - ix, fy = py - iy;
  return Lerp(Lerp(Load(ix, iy), Load(ix + 1, iy), fx), Lerp(Load(ix, iy + 1), Load(ix + 1, iy + 1), fx), fy);
}

namespace {

// ----- Builder ---------------------------------------------------------------

Vec3 RgbToHsv(const Vec3& c) {
  // Orders green and blue first, then red against the larger, carrying the hue offset along. Pure
  // green ends with qz = -1/3 and equal qw and qy, so its hue is 1/3. The 1e-10 terms keep black
  // and grey finite.
  double px, py, pz, pw;
  if (c[1] < c[2]) {
    px = std::max(c[1], c[2]); py = std::min(c[1], c[2]); pz = -1; pw = 2.0 / 3.0;
  } else {
    px = c[1]; py = c[2]; pz = 0; pw = -1.0 / 3.0;
  }
  double qx, qy, qz, qw;
  if (c[0] < px) {
    qx = std::max(c[0], px); qy = py; qz = pw; qw = c[0];
  } else {
    qx = c[0]; qy = py; qz = pz; qw = px;
  }
  double chroma = qx - std::min(qw, qy);
  return {std::abs((qw - qy) / (6 * chroma + 1e-10) + qz), chroma / (qx + 1e-10), qx};
}

// Takes the hue times six. With h6 = 2 the red and blue terms fall to (1 - s) * v while green
// stays at v.
Vec3 HsvToRgb(double h6, double s, double v) {
  return {((Saturate(std::abs(h6 - 3) - 1) - 1) * s + 1) * v, ((Saturate(2 - std::abs(h6 - 2)) - 1) * s + 1) * v,
          ((Saturate(2 - std::abs(h6 - 4)) - 1) * s + 1) * v};
}

double SplineC5(double x) {
  static const double low[6] = {-4, -4, -3.15737653, -0.485249996, 1.84773242, 1.84773242};
  static const double high[6] = {-0.718548238, 2.08103061, 3.6681242, 4, 4, 4};
  double lx = std::log2(std::max(x, std::ldexp(1.0, -15)));
  double log10x = lx * std::log10(2.0);
  double logy;
  // Quadratic B-spline piece in log10: it runs from the mean of c[j] and c[j + 1] to the mean of
  // c[j + 1] and c[j + 2], so pieces join. Both tables give 0.6812 at mid_x, so 0.18 maps to about
  // 4.8.
  auto segment = [](const double* c, double k) {
    int j = int(k);
    double t = k - j;
    return (0.5 * c[j] - c[j + 1] + 0.5 * c[j + 2]) * t * t + (c[j + 1] - c[j]) * t + 0.5 * (c[j] + c[j + 1]);
  };
  const double min_x = std::log10(0.18 * std::ldexp(1.0, -15)), mid_x = std::log10(0.18),
               max_x = std::log10(0.18 * std::ldexp(1.0, 18));
  if (log10x <= min_x) {
    logy = -4;
  } else if (log10x < mid_x) {
    logy = segment(low, 3 * (log10x - min_x) / (mid_x - min_x));
  } else if (log10x < max_x) {
    logy = segment(high, 3 * (log10x - mid_x) / (max_x - mid_x));
  } else {
    logy = 4;
  }
  return std::pow(10.0, logy);
}

// Works in the order glow, red adjustment, gamut compression, desaturation, spline. The saturation
// is measured once, before the glow, and is used again for the red adjustment.
Vec3 FilmTonescale(Vec3 a) {
  double cmax = std::max({a[0], a[1], a[2]}), cmin = std::min({a[0], a[1], a[2]});
  double sat = (std::max(cmax, 1e-10) - std::max(cmin, 1e-10)) / std::max(cmax, 0.01);
  double r = a[0], g = a[1], b = a[2];
  double yc = (b + g + r + 1.75 * std::sqrt(b * (b - g) + g * (g - r) + r * (r - b))) / 3;
  double x = (sat - 0.4) * 5;
  double t = std::max(1 - std::abs(x / 2), 0.0);
  // Glow strength rises with saturation in an S shape: 0 at saturation 0, 0.025 at 0.4 and the
  // full 0.05 from 0.8.
  double gain = 0.05 * (Sign(x) * (1 - t * t) + 1) / 2;
  // Full glow up to a brightness of 0.0533, half of it at 0.08 and none from 0.16, without a jump
  // at either end.
  double glow = yc <= 0.08 * 2 / 3 ? gain : (yc >= 0.16 ? 0 : gain * (0.08 / yc - 0.5));
  for (double& c : a) c *= 1 + glow;

  double hue;
  r = a[0]; g = a[1]; b = a[2];
  if (r == g && g == b) {
    hue = 0;
  } else {
    double num = std::sqrt(3.0) * (g - b), den = 2 * r - g - b;
    hue = den == 0 ? (num >= 0 ? 90 : -90) : std::atan2(num, den) * 180 / M_PI;
  }
  if (hue < 0) hue += 360;
  if (hue > 180) hue -= 360;
  double w = 0;
  if (hue > -67.5 && hue < 67.5) {
    // Cubic B-spline window around red. A hue of 0 gives u = 2 and the largest weight, 2/3; the
    // bounds above keep j within 0..3.
    double u = (hue + 67.5) * 4 / 135;
    int j = int(u);
    double f = u - j;
    w = j == 0 ? f * f * f / 6
        : j == 1 ? 1.0 / 6 + (f + f * f) / 2 - f * f * f / 2
        : j == 2 ? 2.0 / 3 - f * f + f * f * f / 2
                 : 1.0 / 6 - f / 2 + f * f / 2 - f * f * f / 6;
  }
  a[0] = a[0] + w * sat * 0.27 * (0.03 - a[0]);

  for (double& c : a) c = std::clamp(c, 0.0, 65535.0);
  Vec3 ap1 = Mul(kAp0ToAp1, a);
  double ach = std::max({ap1[0], ap1[1], ap1[2]});
  const double thr[3] = {0.814999998, 0.802999973, 0.879999995};
  const double lim[3] = {1.147, 1.264, 1.312};
  for (int c = 0; c < 3; ++c) {
    // Distance from the largest channel: 0 for that channel, 1 for a channel at zero, above 1 for
    // a negative one. Only distances past the threshold are compressed.
    double d = ach == 0 ? 0 : (ach - ap1[c]) / std::abs(ach);
    if (d >= thr[c]) {
      // Scale from the limit: the distance `lim` compresses to exactly 1.
      double s = (lim[c] - thr[c]) / std::pow(std::pow((1 - thr[c]) / (lim[c] - thr[c]), -1.2) - 1, 1 / 1.2);
      d = thr[c] + (d - thr[c]) / std::pow(1 + std::pow((d - thr[c]) / s, 1.2), 1 / 1.2);
    }
    ap1[c] = std::clamp(ach - d * std::abs(ach), 0.0, 65535.0);
  }
  ap1 = Mul(kRrtSat, ap1);
  return {SplineC5(ap1[0]), SplineC5(ap1[1]), SplineC5(ap1[2])};
}

}  // namespace

// Equals about 37443.09 / (200 * scale + 11)^2.4, the constant OutputStage passes to Invert, so
// the two must change together.
double DisplayCurveC(double display_scale) {
  return 30.0 / (300.0 * 2.67072005e-06 * std::pow(display_scale * 200 + 11, 2.4));
}

// The numerator is 1e-4, not 0, at x = 0, so black leaves the curve slightly above zero.
double DisplayCurve300(double x, double c) {
  double a = 6.28 * x, k = 1e-4;
  return (1.0 / 300) * (k * k / (k + a) + a) / (std::pow(x, 0.828466833) * c + 1);
}

Vec4 BuilderTexel(const preview::LookupGrade& g, const game::ShaderInjectData& inj, int tables,
                  const std::vector<std::vector<float>>& grading, bool linear_grading, int x, int y, int z) {
  const int idx[3] = {x, y, z};
  Vec3 v;
  // Index 0 is 2^-10 and index 31 is 2^8, before exposure. TableCoord is the inverse of this
  // spacing, so both must keep the same range.
  for (int c = 0; c < 3; ++c) v[c] = std::exp2(double(g.exposureLog2)) * std::exp2(idx[c] * 18.0 / 31.0 - 10);

  if (g.enableLiftGammaGain != 0) {
    double n = inj.toneMapTypeV2 == 4.0f ? Saturate(1 - double(inj.nightLiftFix)) : 1.0;
    bool any_gain = std::max({std::abs(g.gain[0]), std::abs(g.gain[1]), std::abs(g.gain[2])}) > 0;
    for (int c = 0; c < 3; ++c) {
      // a / (a + 1) maps brightness into 0..1, where the lift fades out towards white. With zero
      // lift and gamma, q comes back as exactly v.
      double a = 1.5 * v[c], r = a / (a + 1);
      double t = Saturate(r + n * g.lift[c] * (1 - r));
      double e = 1 - (g.gamma[c] > 0 ? 0.8 : 4.0) * g.gamma[c];
      double p = std::pow(t, e);
      double q = (2.0 / 3.0) * p / (1 - p);
      if (any_gain) {
        // The gain pivots at 1/8, where l is 0, and has no effect from l = -4 down, where the
        // exponent reaches 0.
        double l = std::log2(q) + 3;
        v[c] = std::exp2(std::pow(1 + double(g.gain[c]), std::max(l * 0.25 + 1, 0.0)) * l - 3);
      } else {
        v[c] = q;
      }
    }
  }

  if (g.hueShift != 0) {
    Vec3 hsv = RgbToHsv(v);
    Vec3 s = HsvToRgb(Frac(hsv[0] + g.hueShift) * 6, hsv[1], hsv[2]);
    // Turning the hue changes the luminance, so the colour is scaled back: pure red turned to
    // green becomes 0.2126 / 0.7152 = 0.297.
    double k = Dot(v, kLum709) / Dot(s, kLum709);
    v = {s[0] * k, s[1] * k, s[2] * k};
  }

  Vec3 l;
  for (int c = 0; c < 3; ++c) l[c] = std::log2(v[c]) + 3;
  double lum = g.exposureLog2 + 3 + std::log2(Dot(v, kLum709));
  double s = g.baseColourfulness;
  if (std::abs(g.midtoneColourfulness) + std::abs(g.shadowColourfulness) + std::abs(g.highlightColourfulness) > 0) {
    // Shadow weight is full at 0.4 below its pivot and gone at 0.4 above. The highlight weight
    // rises over 0.3 either side of its own pivot, and the midtones take what is left.
    double sh = Smooth(Saturate(1 - (0.4 - g.shadowPivot + lum) * 1.25));
    double hi = Smooth(Saturate((0.3 - g.highlightPivot + lum) / 0.6));
    s = Saturate(1 - sh - hi) * g.midtoneColourfulness + g.baseColourfulness + sh * g.shadowColourfulness +
        hi * g.highlightColourfulness;
  }
  // The exponential is the smallest channel over the largest, so nearly grey colours react most: a
  // ratio of 0.25 with s = 0.4 gives 1.1.
  double m = (s * std::exp2(std::min({l[0], l[1], l[2]}) - std::max({l[0], l[1], l[2]})) + 1) *
             std::max(double(g.saturation) + 1, 0.0);
  Vec3 o;
  for (int c = 0; c < 3; ++c) o[c] = (m * (l[c] - lum) + (lum - 0.96)) * g.contrast + 0.96;

  if (g.enableToneZones != 0) {
    for (int c = 0; c < 3; ++c) {
      double sp = g.shadowPivot, hp = g.highlightPivot;
      // a and b mark shadows and highlights, so u is nonzero only between the pivots. There a pull
      // of 0.5 moves the value halfway to the highlight pivot, and -0.5 halfway to the shadow
      // pivot.
      double a = o[c] < sp ? 1 : 0;
      double w = std::max(1 - a * g.shadowCompress[c], 0.0) * (o[c] - sp) + sp;
      double b = w > hp ? 1 : 0;
      double base = g.midtonePull[c] > 0 ? hp : sp;
      double u = (1 - a - b) * g.midtonePull[c];
      o[c] = base + std::min(Saturate(u + 1), Saturate(1 - u)) *
                        ((hp - base) + (w - hp) * std::max(b * g.highlightExpand[c] + 1, 0.0));
    }
  }
  for (int c = 0; c < 3; ++c) v[c] = std::exp2(g.outputLog2 - 3 + o[c]);

  Vec3 xyz = Mul(kBt709ToXyz, v);
  Vec3 graded;
  for (int c = 0; c < 3; ++c) {
    // The matrix multiplies from the right, as row vector times matrix, so Mul would apply its
    // transpose here.
    graded[c] = xyz[0] * g.colourMatrix[0][c] + xyz[1] * g.colourMatrix[1][c] + xyz[2] * g.colourMatrix[2][c];
  }
  Vec3 aces = Mul(kXyzToAp0, Mul(kBradford, graded));
  Vec3 tone = FilmTonescale(aces);

  const double W = g.curveWhite, k = g.curveBlack;
  const double C = 30 / (W * 2.67072005e-06 * std::pow(g.displayScale * 200.0 + 11, 2.4));
  Vec3 curve;
  for (int c = 0; c < 3; ++c) {
    double a = 6.28 * tone[c];
    curve[c] = (1 / W) * (k * k / (k + a) + a) / (std::pow(tone[c], 0.828466833) * C + 1);
  }
  Vec3 enc = SurroundAndEncode(curve);

  Vec3 out;
  const double S = g.displayScale;
  if (tables == 0) {
    for (int c = 0; c < 3; ++c) out[c] = enc[c] / S;
  } else {
    Vec3 M, n;
    for (int c = 0; c < 3; ++c) {
      // Splits off the part above 1, which the grading tables cannot hold: 1.5 is looked up as 1
      // and multiplied by 1.5 afterwards.
      M[c] = std::max(enc[c], 1.0);
      n[c] = enc[c] / M[c];
    }
    Vec3 coord{n[0] * 0.96875 + 0.015625, n[1] * 0.96875 + 0.015625, n[2] * 0.96875 + 0.015625};
    Vec3 blend{0, 0, 0};
    double wsum = 0;
    for (int t = 0; t < tables; ++t) {
      Vec4 sample = Texture3D{&grading[t]}.Sample(coord, linear_grading);
      for (int c = 0; c < 3; ++c) blend[c] += g.tableWeights[t] * sample[c];
      wsum += g.tableWeights[t];
    }
    // Weights that sum to less than 1 leave the rest to the ungraded colour.
    for (int c = 0; c < 3; ++c) blend[c] += Saturate(1 - wsum) * n[c];
    double yb = Dot(blend, kLum709);
    // Where the tables darken the colour, f restores its luminance. That acts in the shadows and
    // fades out through sm, which reaches 1 at a luminance of about 0.56.
    double f = std::max(1.0, (Dot(n, kLum709) + 0.02) / (yb + 0.02));
    double sm = Smooth(Saturate(4 * std::pow(yb, 2.4)));
    for (int c = 0; c < 3; ++c) out[c] = (M[c] / S) * ((blend[c] - f * blend[c]) * sm + f * blend[c]);
    if (g.greyscale != 0) {
      double y = Dot(out, kLum709);
      out = {y, y, y};
    }
  }
  double alpha = 1;
  // Sixteen texels hold the float's 32 bits, two each, lowest first. For a scale of 1.0
  // (0x3F800000) texel 11 holds 2, stored as 2/3.
  if (x < 16 && y == 0 && z == 0) alpha = double((std::bit_cast<uint32_t>(g.displayScale) >> (2 * x)) & 3u) / 3;
  return {out[0], out[1], out[2], alpha};
}

}  // namespace vantor::gpu_tests::reference
