#pragma once
// The game's tone curve as Vanilla+ re-applies it, used to find the paper
// white (the nits of scene white) at a given peak, output gamma and remaining
// night lift, and to solve the scene brightness scale that yields a chosen
// paper white.
namespace vantor::game {

// The output gamma of Vanilla+ when Gamma Fix is 0: the game's own.
inline constexpr double kGameHdrGamma = 2.2;
// The lift of the game's night grade (per channel) that the Night Black Fix
// takes out; the colour table raises dark and mid values by what is left of it.
inline constexpr float kNightGradeLift[3] = {0.03f, 0.03f, 0.036f};

// What the programs' output for a scene value depends on besides the value.
struct OutputConditions {
  double peak = 1000.0;        // Peak Brightness, nits
  double gamma = 2.4;          // the output gamma (Gamma Fix, or kGameHdrGamma when it is 0)
  double lift[3] = {0, 0, 0};  // the grade's lift left in the colour table
};

// The conditions for the panel's settings: Gamma Fix (0 = the game's gamma)
// and the Night Black Fix as a fraction (the night grade's lift times 1 - fix).
OutputConditions ConditionsFor(double peak, double gamma_fix, double night_fix);

// The ACES reference rendering transform's segmented spline (c5, forward), in nits.
double AcesToneScale(double x);
// The colour table's lift, gamma (neutral) and gain (neutral) step on a scene value.
double LiftedScene(double x, double lift);
// The white point of the game's curve at a peak brightness in nits (gamma
// 2.4 and no lift unless given).
double GameCurveWhite(double peak);
double GameCurveWhite(const OutputConditions& conditions);
// The nits the game's curve gives for scene value `s` with white point `w`.
double GameCurveNits(double s, double w);
double GameCurveNits(double s, double w, const OutputConditions& conditions);
// The game's paper white (the output for scene 1.0 at a paper-white scale of
// 1), rounded to whole nits.
float GamePaperWhite(float peak);
float GamePaperWhite(const OutputConditions& conditions);
// The scene brightness scale that makes the output for scene 1.0 `target`
// nits (60 bisection steps over 2^-8 .. 2^5.4).
float SolvePaperWhiteScale(float target, float peak);
float SolvePaperWhiteScale(float target, const OutputConditions& conditions);

}  // namespace vantor::game
