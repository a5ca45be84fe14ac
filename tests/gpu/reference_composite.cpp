// Reference of the composites: scene effects and the shared output stage.
#include <algorithm>
#include <bit>
#include <cmath>

#include "game/nits_scale.hpp"
#include "reference.hpp"
#include "reference_math.hpp"

namespace vantor::gpu_tests::reference {
namespace {

Vec3 Rgb(const Vec4& v) { return {v[0], v[1], v[2]}; }

const Mat3 k709ToAp1{{{0.613097429, 0.339523137, 0.0473794527},
                      {0.0701937228, 0.916353881, 0.0134523986},
                      {0.0206155926, 0.109569773, 0.869814634}}};
const Mat3 kAp1To709{{{1.70505095, -0.621792138, -0.0832588747},
                      {-0.130256414, 1.14080477, -0.0105483187},
                      {-0.0240033567, -0.128968969, 1.15297234}}};
// Each row sums to 1, so white stays neutral in BT.2020.
const Mat3 k709To2020{{{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}}};
// Must match the exponent in the builder's curve; otherwise Invert solves a different curve from
// the one that filled the table.
const double kExp = 0.828466833;

Vec3 ToOklab(const Vec3& c) {
  Vec3 lms{0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2],
           0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2],
           0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2]};
  // The cube root keeps the sign, so negative channels pass through, where std::pow would give
  // NaN.
  for (double& v : lms) v = std::cbrt(v);
  return {0.2104542553 * lms[0] + 0.7936177850 * lms[1] - 0.0040720468 * lms[2],
          1.9779984951 * lms[0] - 2.4285922050 * lms[1] + 0.4505937099 * lms[2],
          0.0259040371 * lms[0] + 0.7827717662 * lms[1] - 0.8086757660 * lms[2]};
}
Vec3 FromOklab(const Vec3& lab) {
  Vec3 lms{lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2], lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2],
           lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2]};
  for (double& v : lms) v = v * v * v;
  return {4.0767416621 * lms[0] - 3.3077115913 * lms[1] + 0.2309699292 * lms[2],
          -1.2684380046 * lms[0] + 2.6097574011 * lms[1] - 0.3413193965 * lms[2],
          -0.0041960863 * lms[0] - 0.7034186147 * lms[1] + 1.7076147010 * lms[2]};
}

// Puts 2^-10 at 0.015625 and 2^8 at 0.984375, the centres of the first and last texel. A channel
// of 0 gives minus infinity, which Sample clamps to the edge.
Vec3 TableCoord(const Vec3& v) {
  return {std::log2(v[0]) * 0.053819444 + 0.553819478, std::log2(v[1]) * 0.053819444 + 0.553819478,
          std::log2(v[2]) * 0.053819444 + 0.553819478};
}

// Steps 7 and 8 of Vanilla+: undo the encode and surround, invert the curve.
Vec3 Invert(const Vec3& g, double C) {
  Vec3 c;
  for (int i = 0; i < 3; ++i) {
    // Undoes the two-part encoding: a straight line near black, a 2.4 power above it.
    c[i] = g[i] >= 0.0392856896 ? std::pow((std::max(g[i], 0.0) + 0.055) / 1.055, 2.4) : g[i] * 0.077380158;
  }
  Vec3 xyz = Mul(kBt709ToXyz, c);
  double sum = xyz[0] + xyz[1] + xyz[2];
  if (sum == 0) sum = 1e-10;
  double cx = xyz[0] / sum, cy = xyz[1] / sum;
  // Undoes the surround by raising the luminance alone to a power; the chromaticity cx, cy is kept
  // and the other two components are rebuilt from it.
  double Y = std::pow(std::max(xyz[1], 1e-12), 1.0192641);
  double yf = std::max(cy, 1e-10);
  Vec3 ap1 = Mul(kXyzToAp1, Vec3{cx * Y / yf, Y, (1 - cx - cy) * Y / yf});
  Vec3 p;
  for (int i = 0; i < 3; ++i) {
    // The floor sits just above 1e-4, the curve's numerator at x = 0.
    double z = std::max(300 * ap1[i], 0.000100010002);
    // Starts from x = z / 6.28, the solution when the toe and the denominator are ignored. Solving
    // for the logarithm of x keeps x positive at every step.
    double u = std::log(std::max(z, 1e-6) / 6.28);
    for (int step = 0; step < 5; ++step) {
      double x = std::exp(u), a = 6.28 * x;
      double N = 1e-8 / (a + 1e-4) + a;
      double D = 1 + C * std::pow(x, kExp);
      // gg is the logarithm of the curve over its target and gp its derivative with respect to u.
      // A change to the curve has to be made in N, D and gp alike.
      double gg = std::log(N) - std::log(z) - std::log(D);
      double gp = (6.28 - 6.28e-8 / ((a + 1e-4) * (a + 1e-4))) * x / N - kExp * C * std::pow(x, kExp) / D;
      u -= gg / gp;
    }
    p[i] = std::exp(u);
  }
  return p;
}

// y is a fraction of 10000 nits; y = 1 gives 19.6875 / 19.6875, so exactly 1.
double Pq(double y) {
  double ym = std::pow(y, 0.159301758);
  return std::pow((0.8359375 + 18.8515625 * ym) / (1 + 18.6875 * ym), 78.84375);
}

Vec4 EncodeHdr(const Vec3& o, double gamma, double white) {
  Vec3 l;
  // Decodes to linear light before the matrix, which is only valid there. An input of 1 comes out
  // at `white` nits.
  for (int c = 0; c < 3; ++c) l[c] = std::pow(o[c], gamma);
  Vec3 b = Mul(k709To2020, l);
  return {Pq(b[0] * white * 1e-4), Pq(b[1] * white * 1e-4), Pq(b[2] * white * 1e-4), 1};
}

Vec3 Vignette(const preview::CompositeSettings& s, Vec3 c, double u, double v) {
  double vx = s.vignetteScale[0] * (2 * u - 1), vy = s.vignetteScale[1] * (2 * v - 1);
  // Nothing darkens inside the radius. At a distance of 1 beyond it f is 1/2, and the colour drops
  // to a quarter.
  double t = std::max(std::hypot(vx, vy) - s.vignetteRadius, 0.0);
  double f = 1 / (t * t + 1);
  for (double& x : c) x *= f * f;
  return c;
}

Vec3 Grain(const preview::CompositeSettings& s, const preview::CompositeInputs& in, Vec3 c, int mx, int y) {
  int gx = mx + s.grainOffset[0], gy = y + s.grainOffset[1];
  // The two low bits of the combined offsets choose whether the pattern is mirrored and whether
  // its axes are swapped.
  int w = s.grainOffset[0] ^ s.grainOffset[1];
  if (w & 2) gx = -gx;
  if (w & 1) std::swap(gx, gy);
  int tx = int(Frac((gx + 0.5) / s.grainSize[0]) * s.grainSize[0]);
  int ty = int(Frac((gy + 0.5) / s.grainSize[1]) * s.grainSize[1]);
  double g = Texture2D{&in.grain}.Load(tx, ty)[0];
  // 0.5 is neutral, and values equally far from it are reciprocal: 0.75 gives 1.5 and 0.25 gives 1
  // / 1.5.
  double G = g >= 0.5 ? 2 * g : 1 / (2 - 2 * g);
  for (double& x : c) x *= (G - 1) * s.grainStrength + 1;
  return c;
}

struct Pixel {
  int sx, sy, mx;
  double u, v;
};
Pixel Address(const preview::CompositeSettings& s, int x, int y) {
  Pixel p;
  p.sx = x + s.pixelOffset[0];
  p.sy = y + s.pixelOffset[1];
  // A mirrored view changes mx and u, while sx stays the real screen column that the user
  // interface needs.
  p.mx = s.mirrorWidth != 0 ? s.mirrorWidth - p.sx : p.sx;
  p.u = (p.mx + 0.5) / s.width;
  p.v = (p.sy + 0.5) / s.height;
  return p;
}

}  // namespace

double PqToNits(double pq) {
  // Negative codes count as 0. A code of 1 gives 0.1640625 / 0.1640625, so 10000 nits.
  double p = std::pow(std::max(pq, 0.0), 1 / 78.84375);
  double y = std::max(p - 0.8359375, 0.0) / (18.8515625 - 18.6875 * p);
  return 10000 * std::pow(y, 1 / 0.159301758);
}

double NitsToPq(double nits) { return Pq(nits * 1e-4); }

Vec3 NitsScaleNits(double nits) {
  const double t = std::log10(nits) - game::kNitsScale[0].log10_nits;
  // Written as a negation so that NaN, from a negative luminance, also takes the first colour, as
  // zero does.
  if (!(t > 0)) return FixedLightNits(game::kNitsScale[0].srgb);
  const int last = int(std::size(game::kNitsScale)) - 1;
  // Takes one table step per factor of ten in nits. Above the last entry i stays at last - 1 and f
  // becomes 1, which gives the last colour.
  const int i = std::min(int(t), last - 1);
  const double f = std::min(t, double(last)) - i;
  const Vec3 a = FixedLightNits(game::kNitsScale[i].srgb), b = FixedLightNits(game::kNitsScale[i + 1].srgb);
  Vec3 n;
  for (int k = 0; k < 3; ++k) n[k] = a[k] + (b[k] - a[k]) * f;
  return n;
}

Vec3 FixedLightNits(const Vec3& srgb) {
  Vec3 lin;
  for (int k = 0; k < 3; ++k) {
    lin[k] = srgb[k] <= 0.04045 ? srgb[k] / 12.92 : std::pow((srgb[k] + 0.055) / 1.055, 2.4);
  }
  Vec3 n = Mul(k709To2020, lin);
  for (double& v : n) v *= game::kNitsScaleWhiteNits;
  return n;
}

Vec3 FixedLightNits(uint32_t srgb) {
  Vec3 c;
  for (int k = 0; k < 3; ++k) c[k] = ((srgb >> (16 - 8 * k)) & 0xff) / 255.0;
  return FixedLightNits(c);
}

Vec3 NitsMapPq(const Vec3& nits, double peak_nits, int x, int y) {
  Vec3 n = NitsScaleNits(0.2627 * nits[0] + 0.6780 * nits[1] + 0.0593 * nits[2]);
  const bool clipped = std::max({nits[0], nits[1], nits[2]}) > peak_nits * 1.001;
  // Marks clipped pixels with diagonal stripes: x + y from 0 to 3 shows the marker, 4 to 7 the
  // normal scale colour.
  if (clipped && ((x + y) / 4) % 2 == 0) n = FixedLightNits(game::kNitsScaleAbovePeak);
  return {NitsToPq(n[0]), NitsToPq(n[1]), NitsToPq(n[2])};
}

SceneResult BlurSceneEffects(const preview::CompositeSettings& s, const preview::CompositeInputs& in, int x, int y) {
  Pixel p = Address(s, x, y);
  Texture2D scene{&in.scene};
  Vec3 c = Rgb(scene.Load(p.sx, p.sy));
  double dx = p.u - 0.5;
  // Depends on the horizontal distance from the centre alone. With inner 0.5 and outer 1, u =
  // 0.875 gives 0.75 and r = 0.5.
  double r = std::clamp((2 * std::abs(dx) - s.blurInner) / (s.blurOuter - s.blurInner), 0.0, 1.0);
  if (r > 0 && s.blurMode == 3) {
    for (double& v : c) v = v - r * v;
  } else if (r > 0 && (s.blurMode == 1 || s.blurMode == 2)) {
    double R = r * s.blurRadius;
    // The sample count grows with the radius: a scale of 2 and R = 3.2 give 7. A count of 0 must
    // skip the block, which divides by n.
    unsigned n = unsigned(std::ceil(double(s.blurSampleScale) * R));
    if (n > 0) {
      // Varies the starting direction per pixel in steps of a fifth of a turn, with half a step
      // added on alternate pixels and frames.
      double angle = (double((p.mx + p.sy + int(s.frameCounter)) & 1) * 0.1 +
                      Frac((p.mx + 2 * p.sy + double(s.frameJitter)) * 0.2)) *
                     2 * M_PI;
      Vec3 sum{0, 0, 0};
      double cs = std::cos(angle), sn = std::sin(angle);
      for (unsigned i = 0; i < n; ++i) {
        // The square root gives every sample an equal share of the disc's area, so samples do not
        // crowd the centre.
        double rad = std::sqrt((i + 0.5) / n) * R;
        double su, sv;
        if (s.blurMode == 1) {
          su = p.u + rad * cs / s.width;
          sv = p.v + rad * sn / s.height;
        } else {
          double inner = s.blurInner;
          // Maps the whole frame onto its central part: with inner = 0.5, u = 1 reads at 0.75. The
          // clamp keeps blur offsets inside that part.
          su = std::clamp(2 * (rad * cs / s.width + dx * inner), -inner, inner) * 0.5 + 0.5;
          sv = std::clamp(2 * (rad * sn / s.height + inner * (p.v - 0.5)), -inner, inner) * 0.5 + 0.5;
        }
        Vec3 t = Rgb(scene.Sample(su, sv, true));
        for (int k = 0; k < 3; ++k) sum[k] += t[k];
        // Each sample turns the direction by the golden angle (137.5 degrees).
        double rc = cs * -0.737368822 - sn * 0.675490379;
        // Still needs the old cosine, so the new one waits in rc.
        sn = cs * 0.675490379 + sn * -0.737368822;
        cs = rc;
      }
      // In mode 1 a radius below one pixel fades the blur in; mode 2 follows r instead.
      double blend = s.blurMode == 1 ? std::clamp(R, 0.0, 1.0) : std::clamp(r, 0.0, 1.0);
      for (int k = 0; k < 3; ++k) c[k] = c[k] + blend * (sum[k] / n - c[k]);
    }
  }
  c = Vignette(s, c, p.u, p.v);
  if (s.grainEnable != 0) c = Grain(s, in, c, p.mx, p.sy);
  // The exposure is only handed on here; OutputStage multiplies it in.
  return {c, double(in.exposure) * s.exposureScale, p.sx, p.sy};
}

SceneResult LensSceneEffects(const preview::CompositeSettings& s, const preview::CompositeInputs& in, int x, int y) {
  Pixel p = Address(s, x, y);
  Texture2D scene{&in.scene};
  double k = 1;
  if (s.sharpenEnable != 0) {
    auto lum = [&](int tx, int ty) {
      Vec3 c = Rgb(scene.Load(tx, ty));
      return std::log2(std::max(c[0] * 0.2126 + c[1] * 0.7152 + c[2] * 0.0722, 1e-5));
    };
    double L = lum(p.mx, p.sy);
    // Limiting each neighbour to 0.6 stops around the centre keeps hard edges from producing
    // strong halos.
    auto clamped = [&](int ox, int oy) { return std::clamp(lum(p.mx + ox, p.sy + oy), L - 0.6, L + 0.6); };
    double edges = clamped(0, -1) + clamped(-1, 0) + clamped(1, 0) + clamped(0, 1);
    double corners = clamped(-1, -1) + clamped(1, -1) + clamped(-1, 1) + clamped(1, 1);
    // Weights that satisfy centre + 4 * edge + 4 * corner = 1 leave flat areas alone: centre 2
    // with edge -0.25 and corner 0 gives k = 1.
    k = std::exp2((s.sharpenCentre - 1) * L + s.sharpenEdge * edges + s.sharpenCorner * corners);
  }
  Vec3 c = Rgb(scene.Sample(p.u, p.v, true));
  if (s.fringeEnable != 0) {
    double ax = 2 * p.u - 1, ay = 2 * p.v * s.fringeAspect - s.fringeAspect;
    double d = std::hypot(ax, ay);
    double a = Saturate(s.fringeRadiusScale * d - s.fringeRadiusOffset);
    if (a > 0) {
      double st = s.fringeStrength * a;
      double ox = st / d * ax, oy = st / d * ay;
      // Sharpening fades out as the colour shift grows: unchanged up to st = 1/3840, gone at twice
      // that.
      k = k + Saturate(3840 * st - 1) * (1 - k);
      // For a positive strength red is read nearer the centre and blue farther out, while green
      // stays in place.
      double red = scene.Sample(p.u - ox, p.v - oy, true)[0];
      double blue = scene.Sample(p.u + ox, p.v + oy, true)[2];
      double green = c[1];
      if (s.fringeBlend > 0) {
        double b = Saturate(s.fringeBlend * a - 1);
        Texture2D blend{&in.fringeBlend};
        red += (blend.Sample(p.u - ox, p.v - oy, true)[0] - red) * b;
        green += (blend.Sample(p.u, p.v, true)[1] - green) * b;
        blue += (blend.Sample(p.u + ox, p.v + oy, true)[2] - blue) * b;
      }
      c = {red, green, blue};
    }
  }
  // Applied before glow and flare are added, so those are not sharpened.
  for (double& v : c) v *= k;
  if (s.glowEnable != 0) {
    Vec3 g = Rgb(Texture2D{&in.glow}.Sample(p.u, p.v, true));
    for (int i = 0; i < 3; ++i) c[i] += g[i];
  }
  if (s.flareEnable != 0) {
    Vec3 A = Rgb(Texture2D{&in.additive}.Sample(p.u, p.v, true));
    double fu = p.u + s.flareOffset[0], fv = p.v + s.flareOffset[1];
    Vec3 F = Rgb(Texture2D{&in.flareSource}.Sample(fu, fv, true));
    Vec4 N = Texture2D{&in.flareModulation}.Sample(2 * fu, 2 * fv, true);
    // Hue, saturation, value as the builder's hue shift computes them.
    double mx = std::max({F[0], F[1], F[2]});
    double mn;
    double px, py, pz, pw;
    if (F[1] < F[2]) { px = F[2]; py = F[1]; pz = -1; pw = 2.0 / 3; } else { px = F[1]; py = F[2]; pz = 0; pw = -1.0 / 3; }
    double qy = py, qz, qw;
    if (F[0] < px) { qz = pw; qw = F[0]; } else { qz = pz; qw = px; }
    mn = std::min(qw, qy);
    double chroma = mx - mn;
    double H = std::abs((qw - qy) / (6 * chroma + 1e-10) + qz), S = chroma / (mx + 1e-10);
    // A modulation of 0.5 leaves the hue alone; 0 and 1 turn it a quarter turn either way.
    double h = H - 0.25 + 0.5 * N[0];
    if (h < 0) h += 1;
    double h6 = 6 * h;
    Vec3 Fp{((Saturate(std::abs(h6 - 3) - 1) - 1) * S + 1) * mx, ((Saturate(2 - std::abs(h6 - 2)) - 1) * S + 1) * mx,
            ((Saturate(2 - std::abs(h6 - 4)) - 1) * S + 1) * mx};
    // The eighth power isolates the brightest modulation: 1 gives 16, but 0.5 only 0.0625.
    double m = 16 * std::pow(N[1], 8);
    for (int i = 0; i < 3; ++i) c[i] = c[i] + A[i] + Fp[i] * Fp[i] * m;
  }
  c = Vignette(s, c, p.u, p.v);
  if (s.grainEnable != 0) c = Grain(s, in, c, p.mx, p.sy);
  return {c, double(in.exposure) * s.exposureScale, p.sx, p.sy};
}

double ShadowCurve(double Y, double s) {
  if (!(Y > 0)) return Y;
  double yn = Y / 0.18, y = 0.18 * yn;
  if (s == 1) return y;
  // The setting fades out towards mid grey: w is 1 up to 0.18 / 16 = 0.01125 and 0 from 0.18 on.
  double w = y > 0.01125 ? Saturate(-0.25 * std::log2(yn)) : 1;
  double q = w * w * w * (6 * w * w - 15 * w + 10);
  // With s = 2 at w = 1 and yn = 1/16, b is 0.0324 * 15 = 0.486, so the luminance rises by about
  // half.
  double b = q * (s > 1 ? 0.0324 * (std::pow(yn, 1 - s) - 1) : 0.0324 * (1 - std::pow(yn, s - 1)));
  // Below a factor of 0.5 the crush of s < 1 continues as 0.25 / -b (same value and slope).
  return y * (b >= -0.5 ? 1 + b : 0.25 / -b);
}

// Looks up the plain table result first, then replaces it with the rebuilt HDR result when mode 4,
// a valid display scale and an HDR gamma are all present. User interface, fade and encoding follow
// for both paths.
OutputResult OutputStage(const preview::CompositeSettings& s, const game::ShaderInjectData& inj,
                         const std::vector<float>& colour_table, const preview::HostImage& ui_image,
                         const SceneResult& scene) {
  Texture3D table{&colour_table};
  Vec3 x;
  for (int c = 0; c < 3; ++c) x[c] = scene.exposure * scene.scene[c];
  double u = (scene.screen_x + 0.5) / s.width * s.uiTransform[0] + s.uiTransform[2];
  double v = (scene.screen_y + 0.5) / s.height * s.uiTransform[1] + s.uiTransform[3];
  // Falls from 1 to 0 over the last 1/4096 before the edge of the picture area; outside it the
  // output is black before the fade.
  double mask = Saturate((1 - std::max(std::abs(u), std::abs(v))) * 4096);
  Vec4 ui = Texture2D{&ui_image}.Sample(u * 0.5 + 0.5, v * 0.5 + 0.5, true);
  Vec3 U = Rgb(ui);
  Vec3 V = Rgb(table.Sample(TableCoord(x), true));
  for (double& c : V) c *= s.tableScaleEnable != 0 ? s.tableScale : 1.0;

  double S = 0;
  if (inj.toneMapTypeV2 == 4.0f) {
    uint32_t bits = 0;
    for (int i = 0; i < 16; ++i) {
      double a3 = table.Load(i, 0, 0)[3] * 3;
      // Rounding recovers the two-bit value even if the stored alpha is slightly off 1/3 or 2/3.
      uint32_t q = uint32_t(std::nearbyint(a3));
      bits += (q << (2 * i)) & (3u << (2 * i));
    }
    S = std::bit_cast<float>(bits);
    // A table without a plausible scale, NaN included, sets S to 0 and so selects the plain path.
    if (!(S > 0.1 && S < 10)) S = 0;
  }
  Vec3 D = V;
  if (inj.toneMapTypeV2 == 4.0f && S > 0 && s.hdrGamma != 0) {
    double gamma = inj.gammaFix > 0 ? inj.gammaFix : s.hdrGamma;
    // The scene in the finite range: NaN to 0, the rest within the largest half float.
    Vec3 xf;
    for (int c = 0; c < 3; ++c) xf[c] = std::isnan(x[c]) ? 0.0 : std::clamp(x[c], -65504.0, 65504.0);
    Vec3 xp{inj.paperWhiteV2 * xf[0], inj.paperWhiteV2 * xf[1], inj.paperWhiteV2 * xf[2]};
    const Vec3 lumw{0.212639004, 0.715168655, 0.0721923187};
    double Y = Dot(xp, lumw);
    double Yp = ShadowCurve(Y, inj.colorGradeShadows);
    Vec3 xpp = Y > 0 ? Vec3{xp[0] * Yp / Y, xp[1] * Yp / Y, xp[2] * Yp / Y} : xp;
    Vec3 lab1 = ToOklab(xpp), lab0 = ToOklab(xf);
    double c0 = std::hypot(lab0[1], lab0[2]);
    double ratio = c0 == 0 ? 1 : std::hypot(lab1[1], lab1[2]) / c0;
    // Lightness comes from the adjusted scene and hue from the unadjusted one. The ratio gives the
    // adjusted chroma, which the saturation setting then scales.
    Vec3 colour = FromOklab({lab1[0], ratio * inj.colorGradeSaturation * lab0[1], ratio * inj.colorGradeSaturation * lab0[2]});
    Vec3 ap1 = Mul(k709ToAp1, colour);
    // Negative AP1 channels lie outside that gamut and are cut there. The later floor of 1e-10
    // keeps the logarithm in TableCoord finite.
    for (double& c : ap1) c = std::max(c, 0.0);
    colour = Mul(kAp1To709, ap1);
    for (double& c : colour) c = std::max(c, 1e-10);
    Vec3 G = Rgb(table.Sample(TableCoord(colour), true));
    for (double& c : G) c *= S;
    double C = 37443.0859 / std::pow(200 * S + 11, 2.4);
    Vec3 P = Invert(G, C);
    // Reads the centre of the last texel, the brightest the table holds, to find which curve input
    // must land on the peak.
    Vec3 Gw = Rgb(table.Sample({0.984375, 0.984375, 0.984375}, true));
    for (double& c : Gw) c *= S;
    Vec3 Pw = Invert(Gw, C);
    double Xw = std::max({Pw[0], Pw[1], Pw[2], 1.0});
    double peak = inj.toneMapPeakNits;
    // Sends the peak back through the same steps as Invert, so the curve's top encodes to the peak
    // again. A peak of 300 gives 300.
    double Tpeak =
        std::pow(std::pow((std::pow(std::max(peak, 1.0) / 300, 1 / gamma) + 0.055) / 1.055, 2.4), 1.0192641) * 300;
    // The cap keeps 6.28 * Xw / T at 1.001 or more, so Cp stays positive.
    double T = std::min(Tpeak, 6.27372026 * Xw);
    // Solves the curve for the constant that makes input Xw produce T.
    double Cp = (6.28 * Xw / T - 1) / std::pow(Xw, kExp);
    Vec3 yv;
    for (int c = 0; c < 3; ++c) {
      yv[c] = (1e-8 / (6.28 * P[c] + 1e-4) + 6.28 * P[c]) / (std::pow(std::max(P[c], 1e-12), kExp) * Cp + 1) / 300;
    }
    Vec3 E = SurroundAndEncode(yv);
    for (int c = 0; c < 3; ++c) {
      // The power of 1 / gamma cancels in EncodeHdr, so values relative to 300 nits become
      // relative to hdrWhiteNits; both places must use the same gamma.
      D[c] = std::min(E[c], std::pow(peak / 300, 1 / gamma)) * std::pow(300 / double(s.hdrWhiteNits), 1 / gamma);
      U[c] = U[c] * std::pow(inj.toneMapUINits / double(s.hdrWhiteNits), 1 / gamma);
    }
  }
  Vec3 O, Os;
  for (int c = 0; c < 3; ++c) {
    // The user interface colour is already multiplied by its alpha, so it is added as it is. Os
    // leaves out both interface and mask.
    O[c] = D[c] * mask * (1 - ui[3]) + U[c] * mask;
    O[c] = O[c] + (s.fadeColour[c] - O[c]) * s.fadeAmount;
    Os[c] = D[c] + (s.fadeColour[c] - D[c]) * s.fadeAmount;
  }
  OutputResult r{};
  // u1 is filled in either way; the flag only records whether the settings ask for it to be
  // written.
  r.u1_written = s.writeSceneOutput != 0;
  if (s.hdrGamma == 0) {
    r.u0 = {O[0], O[1], O[2], 1};
    r.u1 = {Os[0], Os[1], Os[2], 1};
    return r;
  }
  double G = (inj.toneMapTypeV2 != 0 && inj.gammaFix > 0) ? inj.gammaFix : s.hdrGamma;
  r.u0 = EncodeHdr(O, G, s.hdrWhiteNits);
  r.u1 = EncodeHdr(Os, G, s.hdrWhiteNits);
  return r;
}

}  // namespace vantor::gpu_tests::reference
