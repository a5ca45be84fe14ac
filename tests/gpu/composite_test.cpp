// The composites: the output stage against the reference and its guarantees,
// and each of the game's scene effects against the reference.
#include <Imath/half.h>

#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "game/paper_white.hpp"
#include "gpu_fixture.hpp"
#include "scene.hpp"

namespace vantor::gpu_tests {
namespace {

using preview::CompositeSettings;
using shaders::Program;

preview::CompositeInputs SceneInputs(const preview::PreviewScene& scene) {
  preview::CompositeInputs in;
  in.scene = scene.scene;
  in.ui = scene.ui;
  return in;
}

// How the game's colour table may store the alpha that carries the display
// scale: 32-bit float, half float or 8-bit UNORM. The programs read the scale
// back from it, where rounding and truncation differ. (The colour stays in
// 32-bit floats, so that the comparison with the reference sees the alpha alone.)
enum class TableFormat { kFloat32, kHalf, kUnorm8 };

std::vector<float> Stored(std::vector<float> table, TableFormat format) {
  for (size_t i = 3; i < table.size(); i += 4) {
    if (format == TableFormat::kHalf) table[i] = float(Imath::half(table[i]));
    if (format == TableFormat::kUnorm8) {
      table[i] = float(std::nearbyint(std::clamp(table[i], 0.0f, 1.0f) * 255.0f)) / 255.0f;
    }
  }
  return table;
}

// One set of the user's settings: the table is built with its Night Black Fix.
struct Look {
  const char* name;
  float shadows;     // slider 0..100
  float saturation;  // slider 0..100
  float gamma_fix;   // 0 = the game's
  float night_fix;   // slider 0..100
  float peak;
  float paper_white_scale;

  game::ShaderInjectData Injection() const {
    game::ShaderInjectData d = preview::DefaultInjection();
    d.colorGradeShadows = shadows * 0.02f;
    d.colorGradeSaturation = saturation * 0.02f;
    d.gammaFix = gamma_fix;
    d.nightLiftFix = night_fix * 0.01f;
    d.toneMapPeakNits = peak;
    d.paperWhiteV2 = paper_white_scale;
    return d;
  }
};

// Both shadow branches and neutral, saturation below, at and above neutral, the
// three Gamma Fix cases (the game's gamma, 2.35, 2.4), Night Black Fix 0, 50
// and 100, and peaks 400, 1000 and 4000.
const Look kLooks[] = {
    {"defaults", 50, 50, 2.4f, 50, 1000, 1.0013f},
    {"shadows 0, saturation 20, game gamma, night 0, 400", 0, 20, 0.0f, 0, 400, 0.6f},
    {"shadows 15, saturation 80, 2.35, night 100, 4000", 15, 80, 2.35f, 100, 4000, 1.8f},
    {"shadows 35, saturation 50, 2.4, night 50, 1000", 35, 50, 2.4f, 50, 1000, 1.0f},
    {"shadows 65, saturation 40, 2.4, night 50, 1000", 65, 40, 2.4f, 50, 1000, 1.2f},
    {"shadows 100, saturation 100, game gamma, night 100, 1000", 100, 100, 0.0f, 100, 1000, 0.8f},
    {"shadows 80, saturation 5, 2.35, night 0, 4000", 80, 5, 2.35f, 0, 4000, 2.5f},
    {"shadows 50, saturation 65, game gamma, night 50, 400", 50, 65, 0.0f, 50, 400, 0.4f},
};

class CompositeTest : public GameTableTest {
 protected:
  // The colour table the game's grade gives at a Night Black Fix (slider value).
  const std::vector<float>& TableFor(float night_fix) {
    static std::map<float, std::vector<float>> tables;
    auto found = tables.find(night_fix);
    if (found != tables.end()) return found->second;
    game::ShaderInjectData injection = preview::DefaultInjection();
    injection.nightLiftFix = night_fix * 0.01f;
    return tables[night_fix] = preview::BuildColourTable(gpu(), 0, preview::DefaultGrade(), injection);
  }

  static CompositeSettings Hdr(uint32_t w, uint32_t h) {
    CompositeSettings s;
    s.width = w;
    s.height = h;
    s.hdrGamma = 2.2f;
    s.hdrWhiteNits = 250.0f;
    return s;
  }
};

// Every pixel of the composite against the reference.
void ExpectMatchesReference(const preview::CompositeOutputs& out, const CompositeSettings& s,
                            const game::ShaderInjectData& injection, const std::vector<float>& table,
                            const preview::CompositeInputs& in, bool lens, double tolerance, const std::string& what) {
  int failures = 0;
  double worst = 0;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) {
      reference::SceneResult scene =
          lens ? reference::LensSceneEffects(s, in, x, y) : reference::BlurSceneEffects(s, in, x, y);
      reference::OutputResult ref = reference::OutputStage(s, injection, table, in.ui, scene);
      const float* u0 = out.u0.At(scene.screen_x, scene.screen_y);
      const float* u1 = out.u1.At(scene.screen_x, scene.screen_y);
      for (int c = 0; c < 3; ++c) {
        double e0 = std::abs(u0[c] - ref.u0[c]), e1 = std::abs(u1[c] - ref.u1[c]);
        worst = std::max({worst, e0, e1});
        if (!(e0 <= tolerance && e1 <= tolerance) && ++failures <= 3) {
          ADD_FAILURE() << what << ": pixel (" << x << "," << y << ") channel " << c << " u0 " << u0[c] << " vs "
                        << ref.u0[c] << ", u1 " << u1[c] << " vs " << ref.u1[c];
        }
      }
    }
  EXPECT_EQ(failures, 0) << what << ": worst difference " << worst;
}

// The single-precision programs stay this close to the double-precision
// reference (in PQ code values); the worst difference measured is under 9e-6.
constexpr double kPqTolerance = 2e-5;
// The lens composite samples the scene between texels, where Mesa's CPU device
// filters with 8-bit sub-texel weights; at the night street's facade edges
// that alone is up to 6.6e-5 (the blur composite reads whole texels).
constexpr double kLensPqTolerance = 1e-4;

preview::CompositeInputs LookInputs(uint32_t w, uint32_t h) {
  preview::PreviewScene scene = preview::DefaultScene(w, h);
  preview::CompositeInputs in;
  in.scene = scene.scene;
  in.ui = scene.ui;
  in.exposure = 1.5f;
  return in;
}

CompositeSettings WithUiAndFade(CompositeSettings s) {
  s.uiTransform[0] = 2.2f;  // part of the screen lies outside the user-interface rectangle
  s.uiTransform[2] = -1.1f;
  s.fadeColour[0] = 0.2f;
  s.fadeAmount = 0.1f;
  return s;
}

TEST_F(CompositeTest, OutputStageMatchesTheReference) {
  preview::CompositeInputs in = LookInputs(128, 72);
  const CompositeSettings s = WithUiAndFade(Hdr(128, 72));
  for (Program program : {Program::CompositeBlur, Program::CompositeLens}) {
    game::ShaderInjectData vanilla = kLooks[0].Injection();
    vanilla.toneMapTypeV2 = 0.0f;
    auto out = preview::RunComposite(gpu(), program, s, vanilla, *table_, in);
    const bool lens = program == Program::CompositeLens;
    ExpectMatchesReference(out, s, vanilla, *table_, in, lens, lens ? kLensPqTolerance : kPqTolerance,
                           std::string(shaders::ProgramName(program)) + " Vanilla");
  }
  for (const Look& look : kLooks) {
    const game::ShaderInjectData injection = look.Injection();
    const std::vector<float>& table = TableFor(look.night_fix);
    auto out = preview::RunComposite(gpu(), Program::CompositeBlur, s, injection, table, in);
    ExpectMatchesReference(out, s, injection, table, in, false, kPqTolerance, std::string("Vanilla+ ") + look.name);
  }
  const game::ShaderInjectData injection = kLooks[1].Injection();
  auto out = preview::RunComposite(gpu(), Program::CompositeLens, s, injection, TableFor(kLooks[1].night_fix), in);
  ExpectMatchesReference(out, s, injection, TableFor(kLooks[1].night_fix), in, true, kLensPqTolerance,
                         std::string("CompositeLens Vanilla+ ") + kLooks[1].name);
}

TEST_F(CompositeTest, TablesInNarrowerFormatsGiveTheSameDisplayScale) {
  preview::CompositeInputs in = LookInputs(64, 36);
  const CompositeSettings s = Hdr(64, 36);
  for (TableFormat format : {TableFormat::kHalf, TableFormat::kUnorm8}) {
    const std::vector<float> table = Stored(TableFor(50), format);
    for (const Look& look : {kLooks[0], kLooks[2]}) {
      const game::ShaderInjectData injection = look.Injection();
      auto out = preview::RunComposite(gpu(), Program::CompositeBlur, s, injection, table, in);
      ExpectMatchesReference(out, s, injection, table, in, false, kPqTolerance,
                             std::string(format == TableFormat::kHalf ? "half-float alpha, " : "8-bit UNORM alpha, ") +
                                 look.name);
      // Vanilla+ ran: its output is not the game's table output.
      game::ShaderInjectData vanilla = injection;
      vanilla.toneMapTypeV2 = 0.0f;
      auto game = preview::RunComposite(gpu(), Program::CompositeBlur, s, vanilla, table, in);
      EXPECT_NE(0, std::memcmp(out.u1.rgba.data(), game.u1.rgba.data(), out.u1.rgba.size() * 4));
    }
  }
}

// Scene pixels of one value each, in a row.
preview::CompositeInputs Pixels(const std::vector<std::array<float, 3>>& colours) {
  preview::CompositeInputs in;
  const uint32_t w = uint32_t(colours.size());
  in.scene = preview::HostImage{w, 1, std::vector<float>(size_t(w) * 4, 1.0f)};
  for (uint32_t x = 0; x < w; ++x)
    for (int c = 0; c < 3; ++c) in.scene.At(x, 0)[c] = colours[x][c];
  return in;
}

double Nits(const preview::HostImage& image, uint32_t x, uint32_t y, int c) {
  return reference::PqToNits(image.At(x, y)[c]);
}
double LuminanceNits(const preview::HostImage& image, uint32_t x, uint32_t y) {
  return 0.2627 * Nits(image, x, y, 0) + 0.6780 * Nits(image, x, y, 1) + 0.0593 * Nits(image, x, y, 2);
}

// An overflowed scene pixel (the game's half-float scene overflows on the sun)
// and NaN: Vanilla+ shows them as bright as the largest finite value (or, for
// NaN, as black), never as NaN and never on the table's floor.
TEST_F(CompositeTest, NonFiniteSceneInputStaysInRange) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Pairs: (input, the finite value it must look like).
  const std::vector<std::array<float, 3>> colours = {
      {inf, inf, inf}, {65504, 65504, 65504}, {1e30f, 1e30f, 1e30f}, {65504, 65504, 65504},
      {inf, 0, 0},     {65504, 0, 0},         {0, inf, 0},           {0, 65504, 0},
      {nan, nan, nan}, {0, 0, 0},             {nan, 1, 1},           {0, 1, 1},
      {-inf, 1, 1},    {-65504, 1, 1},        {inf, -inf, nan},      {65504, -65504, 0},
  };
  preview::CompositeInputs in = Pixels(colours);
  CompositeSettings s = Hdr(uint32_t(colours.size()), 1);
  for (const Look& look : {kLooks[0], kLooks[1], kLooks[5], kLooks[2]}) {
    const game::ShaderInjectData injection = look.Injection();
    auto out = preview::RunComposite(gpu(), Program::CompositeBlur, s, injection, TableFor(look.night_fix), in);
    for (uint32_t x = 0; x < colours.size(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const float v = out.u1.At(x, 0)[c];
        ASSERT_TRUE(std::isfinite(v)) << look.name << ": pixel " << x << " channel " << c;
        EXPECT_LE(Nits(out.u1, x, 0, c), look.peak * 1.0005) << look.name << ": pixel " << x;
      }
      if (x % 2 == 0) {
        for (int c = 0; c < 3; ++c) {
          EXPECT_EQ(out.u1.At(x, 0)[c], out.u1.At(x + 1, 0)[c]) << look.name << ": pixel " << x << " channel " << c;
        }
      }
    }
    // White overflow reaches the peak; red overflow is bright red.
    EXPECT_GT(LuminanceNits(out.u1, 0, 0), 0.9 * look.peak) << look.name;
    EXPECT_GT(Nits(out.u1, 4, 0, 0), 0.5 * look.peak) << look.name;
  }
}

// A fine grey ramp and colour ramps over the whole scene range: the output
// never gets darker as the scene gets brighter, for every look.
TEST_F(CompositeTest, OutputRisesWithSceneBrightnessForEveryLook) {
  const uint32_t w = 512;
  const std::array<float, 3> tints[] = {{1, 1, 1}, {1, 0.1f, 0.02f}, {0.05f, 0.2f, 1}, {0.3f, 1, 0.4f}};
  preview::CompositeInputs in;
  in.scene = preview::HostImage{w, 4, std::vector<float>(size_t(w) * 4 * 4, 1.0f)};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const double v = 1e-5 * std::pow(1e9, double(x) / (w - 1));
      for (int c = 0; c < 3; ++c) in.scene.At(x, y)[c] = float(v * tints[y][c]);
    }
  CompositeSettings s = Hdr(w, 4);
  for (const Look& look : kLooks) {
    const game::ShaderInjectData injection = look.Injection();
    auto out = preview::RunComposite(gpu(), Program::CompositeBlur, s, injection, TableFor(look.night_fix), in);
    for (uint32_t y = 0; y < 4; ++y) {
      int failures = 0;
      for (uint32_t x = 1; x < w; ++x) {
        const double previous = LuminanceNits(out.u1, x - 1, y), current = LuminanceNits(out.u1, x, y);
        // Grey exactly; a saturated colour near the peak may lose a few hundredths
        // of a percent as its other channels catch up through the game's
        // grade (as in the game's own table).
        const double slack = y == 0 ? 1e-5 : 1e-3;
        if (!(current >= previous * (1 - slack)) && ++failures <= 3) {
          ADD_FAILURE() << look.name << ", ramp " << y << ": scene " << in.scene.At(x, y)[0] << " gives " << current
                        << " nits, below " << previous << " one step darker";
        }
      }
    }
  }
}

// Scene white lands at the paper white the panel shows, whatever the Gamma Fix,
// Night Black Fix and peak: both the game's paper white (scale 1) and a chosen
// one (the scale the panel solves for it).
TEST_F(CompositeTest, SceneWhiteLandsAtThePanelsPaperWhite) {
  preview::CompositeInputs in = Pixels({{1, 1, 1}});
  CompositeSettings s = Hdr(1, 1);
  for (float gamma_fix : {0.0f, 2.2f, 2.35f, 2.4f, 2.8f})
    for (float night_fix : {0.0f, 50.0f, 100.0f})
      for (float peak : {400.0f, 1000.0f, 4000.0f}) {
        const game::OutputConditions conditions = game::ConditionsFor(peak, gamma_fix, night_fix * 0.01);
        game::ShaderInjectData injection = preview::DefaultInjection();
        injection.gammaFix = gamma_fix;
        injection.nightLiftFix = night_fix * 0.01f;
        injection.toneMapPeakNits = peak;
        std::ostringstream where;
        where << "Gamma Fix " << gamma_fix << ", Night Black Fix " << night_fix << ", peak " << peak;
        const double exact_game_white = game::GameCurveNits(1.0, game::GameCurveWhite(conditions), conditions);
        for (float target : {0.0f, 80.0f, 203.0f, 450.0f}) {
          if (target > 0.6f * peak) continue;  // scene white then sits in the roll-off to the peak
          injection.paperWhiteV2 = target == 0 ? 1.0f : game::SolvePaperWhiteScale(target, conditions);
          auto out = preview::RunComposite(gpu(), Program::CompositeBlur, s, injection, TableFor(night_fix), in);
          const double nits = LuminanceNits(out.u1, 0, 0);
          const double expected = target == 0 ? exact_game_white : target;
          EXPECT_NEAR(nits, expected, expected * 0.005) << where.str() << ", paper white " << target;
        }
        EXPECT_NEAR(game::GamePaperWhite(conditions), exact_game_white, 0.5) << where.str();
      }
}

// The black level of Vanilla+ (scene black reads the table's first entry, at
// scene 2^-10): the night lift left by the Night Black Fix through the
// game's curve and the output gamma, from the paper-white model.
TEST_F(CompositeTest, BlackLevelFollowsTheNightBlackFix) {
  preview::CompositeInputs in = Pixels({{0, 0, 0}, {1e-6f, 1e-6f, 1e-6f}});
  CompositeSettings s = Hdr(2, 1);
  for (float gamma_fix : {0.0f, 2.4f})
    for (float peak : {400.0f, 4000.0f}) {
      double previous = 1e9;
      for (float night_fix : {0.0f, 50.0f, 100.0f}) {
        const game::OutputConditions conditions = game::ConditionsFor(peak, gamma_fix, night_fix * 0.01);
        game::ShaderInjectData injection = preview::DefaultInjection();
        injection.gammaFix = gamma_fix;
        injection.nightLiftFix = night_fix * 0.01f;
        injection.toneMapPeakNits = peak;
        injection.paperWhiteV2 = 1.0f;
        auto out = preview::RunComposite(gpu(), Program::CompositeBlur, s, injection, TableFor(night_fix), in);
        const double black = LuminanceNits(out.u1, 0, 0);
        const double expected =
            game::GameCurveNits(std::exp2(-10.0), game::GameCurveWhite(conditions), conditions);
        std::ostringstream where;
        where << "Gamma Fix " << gamma_fix << ", peak " << peak << ", Night Black Fix " << night_fix;
        EXPECT_NEAR(black, expected, expected * 0.03) << where.str();
        EXPECT_EQ(LuminanceNits(out.u1, 1, 0), black) << where.str() << ": below the table's floor";
        EXPECT_LT(black, previous) << where.str() << ": a stronger fix gives a deeper black";
        previous = black;
      }
    }
}

TEST_F(CompositeTest, VanillaPlusSceneNeverExceedsThePeak) {
  preview::PreviewScene scene = preview::DefaultScene(256, 144);
  preview::CompositeInputs in;
  in.scene = scene.scene;
  in.exposure = 4.0f;  // push the whole ramp far past the peak
  for (float peak : {400.0f, 1000.0f, 4000.0f}) {
    game::ShaderInjectData injection = preview::DefaultInjection();
    injection.toneMapPeakNits = peak;
    CompositeSettings s = Hdr(256, 144);
    auto out = preview::RunComposite(gpu(), Program::CompositeBlur, s, injection, *table_, in);
    double brightest = 0;
    for (uint32_t y = 0; y < s.height; ++y)
      for (uint32_t x = 0; x < s.width; ++x)
        for (int c = 0; c < 3; ++c) brightest = std::max(brightest, reference::PqToNits(out.u1.At(x, y)[c]));
    EXPECT_LE(brightest, peak * 1.0005) << "peak " << peak;
    EXPECT_GT(brightest, peak * 0.9) << "the ramp should reach the peak " << peak;
  }
}

TEST_F(CompositeTest, UserInterfaceWhiteDecodesToUiBrightness) {
  preview::CompositeInputs in;
  in.ui = preview::HostImage{16, 16, std::vector<float>(16 * 16 * 4, 1.0f)};  // colour 1, alpha 1
  in.scene = preview::HostImage{16, 16, std::vector<float>(16 * 16 * 4, 0.5f)};
  for (float ui_nits : {80.0f, 203.0f, 450.0f}) {
    game::ShaderInjectData injection = preview::DefaultInjection();
    injection.toneMapUINits = ui_nits;
    CompositeSettings s = Hdr(16, 16);
    auto out = preview::RunComposite(gpu(), Program::CompositeLens, s, injection, *table_, in);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(reference::PqToNits(out.u0.At(5, 9)[c]), ui_nits, ui_nits * 0.005) << "channel " << c;
    }
  }
}

TEST_F(CompositeTest, PixelsOutsideTheUserInterfaceRectangleAreBlack) {
  preview::CompositeInputs in;
  in.scene = preview::HostImage{32, 16, std::vector<float>(32 * 16 * 4, 0.7f)};
  in.ui = preview::HostImage{32, 16, std::vector<float>(32 * 16 * 4, 0.3f)};
  for (float gamma : {2.2f, 0.0f}) {
    CompositeSettings s = Hdr(32, 16);
    s.hdrGamma = gamma;
    s.uiTransform[0] = 2.0f * 32 / 24;  // the rectangle covers the middle 24 columns
    s.uiTransform[2] = -32.0f / 24;
    auto out = preview::RunComposite(gpu(), Program::CompositeBlur, s, preview::DefaultInjection(), *table_, in);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x : {0u, 1u, 2u, 3u, 28u, 29u, 30u, 31u}) {
        for (int c = 0; c < 3; ++c) {
          float v = out.u0.At(x, y)[c];
          if (gamma == 0.0f) {
            EXPECT_EQ(v, 0.0f) << "SDR pixel " << x << "," << y;
          } else {
            EXPECT_LT(reference::PqToNits(v), 1e-3) << "HDR pixel " << x << "," << y;
          }
        }
      }
    EXPECT_GT(out.u0.At(16, 8)[0], 0.05f) << "inside the rectangle the scene shows";
  }
}

TEST_F(CompositeTest, VanillaIgnoresTheInjectedFields) {
  preview::PreviewScene scene = preview::DefaultScene(64, 64);
  preview::CompositeInputs in = SceneInputs(scene);
  game::ShaderInjectData zero{};
  game::ShaderInjectData noisy{};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> any(-3.0f, 3000.0f);
  float* fields = reinterpret_cast<float*>(&noisy);
  for (int i = 0; i < 19; ++i) fields[i] = any(rng);
  noisy.toneMapTypeV2 = 0.0f;
  for (Program program : {Program::CompositeBlur, Program::CompositeLens}) {
    CompositeSettings s = Hdr(64, 64);
    auto a = preview::RunComposite(gpu(), program, s, zero, *table_, in);
    auto b = preview::RunComposite(gpu(), program, s, noisy, *table_, in);
    EXPECT_EQ(0, std::memcmp(a.u0.rgba.data(), b.u0.rgba.data(), a.u0.rgba.size() * 4));
    EXPECT_EQ(0, std::memcmp(a.u1.rgba.data(), b.u1.rgba.data(), a.u1.rgba.size() * 4));
  }
}

TEST_F(CompositeTest, SceneOutputIsWrittenOnlyWhenAsked) {
  preview::PreviewScene scene = preview::DefaultScene(64, 64);
  preview::CompositeInputs in = SceneInputs(scene);
  for (float gamma : {2.2f, 0.0f}) {
    CompositeSettings s = Hdr(64, 64);
    s.hdrGamma = gamma;
    s.writeSceneOutput = 0.0f;
    auto out = preview::RunComposite(gpu(), Program::CompositeLens, s, preview::DefaultInjection(), *table_, in, -7.0f);
    for (float v : out.u1.rgba) ASSERT_EQ(v, -7.0f);
  }
}

TEST_F(CompositeTest, TableWithoutDisplayScaleFallsBackToTheGamesOutput) {
  const std::vector<float> plain = TableWithoutDisplayScale(*table_);
  preview::PreviewScene scene = preview::DefaultScene(64, 64);
  preview::CompositeInputs in = SceneInputs(scene);
  CompositeSettings s = Hdr(64, 64);
  game::ShaderInjectData vanilla_plus = preview::DefaultInjection();
  vanilla_plus.gammaFix = 0.0f;  // decode with the game's gamma too
  game::ShaderInjectData vanilla = vanilla_plus;
  vanilla.toneMapTypeV2 = 0.0f;
  auto a = preview::RunComposite(gpu(), Program::CompositeBlur, s, vanilla_plus, plain, in);
  auto b = preview::RunComposite(gpu(), Program::CompositeBlur, s, vanilla, plain, in);
  EXPECT_EQ(0, std::memcmp(a.u0.rgba.data(), b.u0.rgba.data(), a.u0.rgba.size() * 4));
  // With a gamma fix the game's table output is decoded with it.
  vanilla_plus.gammaFix = 2.4f;
  auto c = preview::RunComposite(gpu(), Program::CompositeBlur, s, vanilla_plus, plain, in);
  ExpectMatchesReference(c, s, vanilla_plus, plain, in, false, kPqTolerance, "fallback with gamma fix");
  EXPECT_NE(0, std::memcmp(a.u0.rgba.data(), c.u0.rgba.data(), a.u0.rgba.size() * 4));
}

// A colour table whose colour is its own texture coordinate: the SDR output
// then shows the exposed scene colour on the table's log grid.
std::vector<float> CoordinateTable() {
  std::vector<float> t(32 * 32 * 32 * 4);
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        float* p = &t[((z * 32 + y) * 32 + x) * 4];
        p[0] = (x + 0.5f) / 32; p[1] = (y + 0.5f) / 32; p[2] = (z + 0.5f) / 32; p[3] = 1;
      }
  return t;
}

preview::HostImage Pattern(uint32_t w, uint32_t h, int seed, float lo, float hi) {
  preview::HostImage img{w, h, std::vector<float>(size_t(w) * h * 4)};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float base = 0.5f + 0.4f * std::sin(x * 0.3f + seed) * std::cos(y * 0.2f);
      float* p = img.At(x, y);
      for (int c = 0; c < 3; ++c) p[c] = base * d(rng) + lo;
      p[3] = 1;
    }
  return img;
}

TEST_F(CompositeTest, SceneEffectsMatchTheReference) {
  const uint32_t w = 48, h = 40;
  preview::CompositeInputs in;
  in.scene = Pattern(w, h, 1, 0.05f, 1.0f);
  in.glow = Pattern(w, h, 2, 0.0f, 0.2f);
  in.additive = Pattern(w, h, 3, 0.0f, 0.1f);
  in.flareSource = Pattern(w, h, 4, 0.0f, 0.5f);
  in.flareModulation = Pattern(w, h, 5, 0.2f, 1.0f);
  in.fringeBlend = Pattern(w, h, 6, 0.0f, 1.0f);
  in.grain = Pattern(8, 8, 7, 0.0f, 1.0f);
  in.exposure = 0.8f;
  std::vector<float> table = CoordinateTable();

  struct Case {
    const char* name;
    bool lens;
    void (*configure)(CompositeSettings&);
  };
  const Case cases[] = {
      {"blur mode 1", false, [](CompositeSettings& s) { s.blurMode = 1; s.blurInner = 0.2f; s.blurOuter = 0.9f; s.blurRadius = 6; s.blurSampleScale = 1.5f; s.frameCounter = 3; s.frameJitter = 0.37f; }},
      {"blur mode 2", false, [](CompositeSettings& s) { s.blurMode = 2; s.blurInner = 0.3f; s.blurOuter = 0.8f; s.blurRadius = 5; s.blurSampleScale = 2; s.frameCounter = 4; s.frameJitter = 0.1f; }},
      {"blur mode 3", false, [](CompositeSettings& s) { s.blurMode = 3; s.blurInner = 0.1f; s.blurOuter = 0.7f; }},
      {"blur mode outside 1..3", false, [](CompositeSettings& s) { s.blurMode = 7; s.blurInner = 0.1f; s.blurOuter = 0.7f; s.blurRadius = 5; s.blurSampleScale = 2; }},
      {"vignette", false, [](CompositeSettings& s) { s.vignetteScale[0] = 1.2f; s.vignetteScale[1] = 0.8f; s.vignetteRadius = 0.3f; }},
      {"grain", false, [](CompositeSettings& s) { s.grainEnable = 1; s.grainStrength = 0.6f; s.grainOffset[0] = 5; s.grainOffset[1] = 6; }},
      {"grain, mirrored", true, [](CompositeSettings& s) { s.grainEnable = 1; s.grainStrength = 0.6f; s.grainOffset[0] = 2; s.grainOffset[1] = 9; s.mirrorWidth = 47; }},
      {"sharpening", true, [](CompositeSettings& s) { s.sharpenEnable = 1; s.sharpenCentre = 1.8f; s.sharpenEdge = -0.15f; s.sharpenCorner = -0.05f; }},
      {"fringe", true, [](CompositeSettings& s) { s.fringeEnable = 1; s.fringeStrength = 0.01f; s.fringeRadiusScale = 1.5f; s.fringeRadiusOffset = 0.3f; s.fringeBlend = 2.5f; s.fringeAspect = 0.8f; }},
      {"glow", true, [](CompositeSettings& s) { s.glowEnable = 1; }},
      {"flare", true, [](CompositeSettings& s) { s.flareEnable = 1; s.flareOffset[0] = 0.05f; s.flareOffset[1] = -0.03f; }},
      {"pixel offset", true, [](CompositeSettings& s) { s.pixelOffset[0] = 3; s.pixelOffset[1] = 2; }},
  };
  game::ShaderInjectData vanilla{};
  for (const Case& c : cases) {
    CompositeSettings s;
    s.width = w;
    s.height = h;
    s.hdrGamma = 0;  // SDR: the output is the table sample itself
    c.configure(s);
    auto out = preview::RunComposite(gpu(), c.lens ? Program::CompositeLens : Program::CompositeBlur, s, vanilla,
                                     table, in);
    ExpectMatchesReference(out, s, vanilla, table, in, c.lens, 2e-5, c.name);
  }
}

}  // namespace
}  // namespace vantor::gpu_tests
