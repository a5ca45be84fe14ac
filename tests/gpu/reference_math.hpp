/*
 * Matrix arithmetic on row-major 3x3 matrices, with a final display transform built on it. An AP1
 * colour goes to XYZ, has its luminance reshaped while its chromaticity is held, then leaves as
 * encoded BT.709. The functions keep no state, and the matrices are constants that multiply column
 * vectors.
 */
#pragma once
// Vector helpers and colour matrices shared by the builder and composite references.
#include <algorithm>
#include <array>
#include <cmath>

#include "reference.hpp"

namespace vantor::gpu_tests::reference {

using Mat3 = std::array<Vec3, 3>;  // rows

inline Vec3 Mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}
// The right-hand matrix acts first: Mul(MatMul(a, b), v) equals Mul(a, Mul(b, v)), up to rounding.
inline Mat3 MatMul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}
// Adjugate over determinant, so the determinant must not be zero. The cyclic indices carry the
// cofactor signs: r[0][1] becomes (m[2][1] * m[0][2] - m[2][2] * m[0][1]) / det.
inline Mat3 Inverse(const Mat3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
      r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
    }
  return r;
}
inline double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double Saturate(double v) { return std::clamp(v, 0.0, 1.0); }
// Stays in the range from 0 up for negatives too: -0.25 gives 0.75.
inline double Frac(double v) { return v - std::floor(v); }

inline const Mat3 kBt709ToXyz{{{0.412390828, 0.357584387, 0.180480748},
                               {0.212639034, 0.715168774, 0.0721922964},
                               {0.0193308201, 0.119194753, 0.95053196}}};
inline const Mat3 kAp1ToXyz{{{0.6624541811, 0.1340042065, 0.1561876870},
                             {0.2722287168, 0.6740817658, 0.0536895174},
                             {-0.0055746495, 0.0040607335, 1.0103391003}}};
inline const Mat3 kXyzToAp1{{{1.6410233797, -0.3248032942, -0.2364246952},
                             {-0.6636628587, 1.6153315917, 0.0167563477},
                             {0.0117218943, -0.0082844420, 0.9883948585}}};
inline const Mat3 kXyzTo709{{{3.2409699419, -1.5373831776, -0.4986107603},
                             {-0.9692436363, 1.8759675015, 0.0415550574},
                             {0.0556300797, -0.2039769589, 1.0569715142}}};

// The dark-surround adjustment (Y to the power 0.9811 at constant
// chromaticity), back to BT.709 and the sRGB encoding: the step that both the
// builders and the composites' re-encode take.
inline Vec3 SurroundAndEncode(const Vec3& ap1) {
  Vec3 xyz = Mul(kAp1ToXyz, ap1);
  double sum = xyz[0] + xyz[1] + xyz[2];
  // Black would otherwise divide 0 by 0; with this it stays black.
  if (sum == 0) sum = 1e-10;
  double cx = xyz[0] / sum, cy = xyz[1] / sum;
  // The clamp keeps a negative base from giving NaN. 1 stays 1, while 0.01 rises to about 0.0109.
  double Y = std::pow(std::clamp(xyz[1], 0.0, 65535.0), 0.9811);
  double yf = std::max(cy, 1e-10);
  xyz = {cx * Y / yf, Y, (1 - cx - cy) * Y / yf};
  // The step into AP1 and back cancels except for rounding.
  Vec3 rgb = Mul(kXyzTo709, Mul(kAp1ToXyz, Mul(kXyzToAp1, xyz)));
  Vec3 out;
  for (int c = 0; c < 3; ++c) {
    double v = std::clamp(rgb[c], 0.0, 65535.0);
    // The two pieces meet near 0.0393. Inputs above 1 encode above 1.
    out[c] = v < 0.00303993281 ? 12.9232101 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  }
  return out;
}

}  // namespace vantor::gpu_tests::reference
