#include "game/paper_white.hpp"

#include <algorithm>
#include <cmath>

namespace vantor::game {

namespace {

constexpr double kLog10Of2 = 0.3010300099849701;
constexpr double kLowCoefficients[6] = {-4.0, -4.0, -3.157376527786255, -0.48524999618530273, 1.847732424736023,
                                        1.847732424736023};
constexpr double kHighCoefficients[6] = {-0.7185482382774353, 2.0810306072235107, 3.668124198913574, 4.0, 4.0, 4.0};
// The table's top grid value: brighter scene values read its last entry.
constexpr double kTableTop = 256.0;

double Spline(const double (&c)[6], double k) {
  const int j = static_cast<int>(k);
  const double t = k - j;
  const double c0 = c[j];
  const double c1 = c[j + 1];
  const double c2 = c[j + 2];
  return std::pow(10.0, (0.5 * c0 - c1 + 0.5 * c2) * t * t + (c1 - c0) * t + 0.5 * (c0 + c1));
}

// Scene white is grey: its lift is the channels' lift weighted by luminance.
double GreyLift(const OutputConditions& o) { return 0.2126 * o.lift[0] + 0.7152 * o.lift[1] + 0.0722 * o.lift[2]; }
// The table white is the brightest channel of the table's last entry.
double WhiteLift(const OutputConditions& o) { return std::max({o.lift[0], o.lift[1], o.lift[2]}); }

}  // namespace

OutputConditions ConditionsFor(double peak, double gamma_fix, double night_fix) {
  OutputConditions o;
  o.peak = peak;
  o.gamma = gamma_fix > 0.0 ? gamma_fix : kGameHdrGamma;
  const double left = std::clamp(1.0 - night_fix, 0.0, 1.0);
  for (int c = 0; c < 3; ++c) o.lift[c] = left * kNightGradeLift[c];
  return o;
}

double AcesToneScale(double x) {
  const double log2_x = std::log2(std::max(x, std::exp2(-15.0)));
  const double log10_x = log2_x * kLog10Of2;
  if (log10_x <= -5.2601776123046875) return 0.0001;
  if (log10_x < -0.7447274923324585) {
    return Spline(kLowCoefficients, log2_x * 0.19999998807907104 + 3.494786262512207);
  }
  if (log10_x < 4.673812389373779) {
    return Spline(kHighCoefficients, log2_x * 0.1666666567325592 + 0.4123218357563019);
  }
  return 10000.0;
}

// The builder maps v to r = 1.5v / (1.5v + 1), lifts r to r + L (1 - r) and
// maps back with (2/3) p / (1 - p); together (v + 2L/3) / (1 - L).
double LiftedScene(double x, double lift) { return (x + 2.0 * lift / 3.0) / (1.0 - lift); }

double GameCurveWhite(const OutputConditions& o) {
  const double a = AcesToneScale(LiftedScene(kTableTop, WhiteLift(o)));
  const double b = 6.28 * a;
  const double c = 30.0 * std::pow(a, 0.8284668326377869);
  const double d = 0.999 * b;
  const double e = std::pow(std::max(1.0, o.peak) / 300.0, 1.0 / o.gamma);
  const double f = std::pow(std::pow((e + 0.055) / 1.055, 2.4), 1.0192640913260627);
  return c / (b / std::min(d, 300.0 * f) - 1.0);
}

double GameCurveWhite(double peak) {
  OutputConditions o;
  o.peak = peak;
  return GameCurveWhite(o);
}

double GameCurveNits(double s, double w, const OutputConditions& o) {
  const double a = AcesToneScale(LiftedScene(std::min(kTableTop, s), GreyLift(o)));
  const double d = 6.28 * a;
  const double c = std::pow(a, 0.8284668326377869);
  double e = std::pow(d / (c * (30.0 / w) + 1.0) / 300.0, 0.9811);
  if (e >= 0.0030399328097701073) {
    e = 1.055 * std::pow(e, 0.4166666666666667) - 0.055;
  } else {
    e = 12.923210144042969 * e;
  }
  // Before the output stage's cap at the peak (which only a paper white above
  // the peak reaches), so that the solve below stays monotonic.
  return 300.0 * std::pow(std::max(0.0, e), o.gamma);
}

double GameCurveNits(double s, double w) { return GameCurveNits(s, w, OutputConditions{}); }

float GamePaperWhite(const OutputConditions& o) {
  return static_cast<float>(std::round(GameCurveNits(1.0, GameCurveWhite(o), o)));
}

float GamePaperWhite(float peak) {
  OutputConditions o;
  o.peak = peak;
  return GamePaperWhite(o);
}

float SolvePaperWhiteScale(float target, const OutputConditions& o) {
  const double w = GameCurveWhite(o);
  double lo = -8.0;
  double hi = 5.4;
  for (int i = 0; i < 60; ++i) {
    const double m = (lo + hi) / 2.0;
    if (target > GameCurveNits(std::exp2(m), w, o)) {
      lo = m;
    } else {
      hi = m;
    }
  }
  return static_cast<float>(std::exp2((lo + hi) / 2.0));
}

float SolvePaperWhiteScale(float target, float peak) {
  OutputConditions o;
  o.peak = peak;
  return SolvePaperWhiteScale(target, o);
}

}  // namespace vantor::game
