#pragma once
// The game's tone curve, used to find its paper white (diffuse white in nits)
// at a given peak and to solve the scene brightness scale that yields a chosen
// paper white.
namespace vantor::game {

// The ACES reference rendering transform's segmented spline (c5, forward), in nits.
double AcesToneScale(double x);
// The white point of the game's curve at a peak brightness in nits.
double GameCurveWhite(double peak);
// The nits the game's curve gives for scene value `s` with white point `w`.
double GameCurveNits(double s, double w);
// The game's paper white at a peak brightness, rounded to whole nits.
float GamePaperWhite(float peak);
// The scene brightness scale that makes the game's curve give `target` nits at
// the peak `peak` (60 bisection steps over 2^-8 .. 2^5.4).
float SolvePaperWhiteScale(float target, float peak);

}  // namespace vantor::game
