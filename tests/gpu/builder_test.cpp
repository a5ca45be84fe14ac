// The colour-table builders against the double-precision reference, and the
// behaviours of the Night Black Fix and the hidden display scale.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "gpu_fixture.hpp"

namespace vantor::gpu_tests {
namespace {

using preview::LookupGrade;

struct GradeCase {
  const char* name;
  LookupGrade grade;
};

std::vector<GradeCase> Grades() {
  std::vector<GradeCase> cases;
  LookupGrade base = preview::DefaultGrade();
  cases.push_back({"default night grade", base});
  LookupGrade off = base;
  off.enableLiftGammaGain = 0;
  cases.push_back({"lift/gamma/gain off", off});
  LookupGrade gain = base;
  gain.gain[0] = 0.2f; gain.gain[1] = -0.1f; gain.gain[2] = 0.05f;
  gain.gamma[0] = -0.05f; gain.gamma[1] = 0.1f; gain.gamma[2] = 0.0f;
  gain.exposureLog2 = 0.5f; gain.outputLog2 = -0.25f;
  cases.push_back({"gain, mixed gamma, exposure", gain});
  LookupGrade zones = base;
  zones.enableToneZones = 1;
  zones.shadowPivot = -2.0f; zones.highlightPivot = 3.0f;
  zones.shadowCompress[0] = 0.3f; zones.shadowCompress[1] = 0.2f; zones.shadowCompress[2] = 0.1f;
  zones.midtonePull[0] = 0.2f; zones.midtonePull[1] = -0.2f; zones.midtonePull[2] = 0.0f;
  zones.highlightExpand[0] = 0.1f; zones.highlightExpand[1] = 0.3f; zones.highlightExpand[2] = -0.2f;
  zones.shadowColourfulness = 0.2f; zones.midtoneColourfulness = -0.1f; zones.highlightColourfulness = 0.3f;
  zones.saturation = 0.15f; zones.contrast = 1.2f;
  cases.push_back({"tone zones and colourfulness", zones});
  LookupGrade hue = base;
  hue.hueShift = 0.07f;
  hue.colourMatrix[0][1] = 0.02f; hue.colourMatrix[1][0] = -0.01f; hue.colourMatrix[2][2] = 0.97f;
  cases.push_back({"hue shift and colour matrix", hue});
  return cases;
}

// Colour channels within `tolerance` of the texel's largest finite channel
// (exactly equal where that is 0); where the reference is not finite (a
// display scale of 0 divides by it) the same infinity or a NaN; alpha exact.
void ExpectTableMatchesReference(const std::vector<float>& table, const LookupGrade& grade,
                                 const game::ShaderInjectData& injection, int tables,
                                 const std::vector<std::vector<float>>& grading, const std::string& what,
                                 double tolerance = 1e-5) {
  double worst = 0;
  int failures = 0;
  for (int z = 0; z < 32; ++z)
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        reference::Vec4 ref = reference::BuilderTexel(grade, injection, tables, grading, true, x, y, z);
        const float* got = &table[((z * 32 + y) * 32 + x) * 4];
        double scale = 0;
        for (int c = 0; c < 3; ++c) {
          if (std::isfinite(ref[c])) scale = std::max(scale, std::abs(ref[c]));
        }
        for (int c = 0; c < 3; ++c) {
          bool agrees;
          if (std::isnan(ref[c])) {
            agrees = std::isnan(got[c]);
          } else if (std::isinf(ref[c]) || scale == 0) {
            agrees = double(got[c]) == ref[c];
          } else {
            const double err = std::abs(got[c] - ref[c]) / scale;
            worst = std::max(worst, err);
            agrees = err <= tolerance;
          }
          if (!agrees && ++failures <= 3) {
            ADD_FAILURE() << what << ": texel (" << x << "," << y << "," << z << ") channel " << c << " gpu "
                          << got[c] << " reference " << ref[c];
          }
        }
        if (got[3] != float(ref[3]) && ++failures <= 3) {
          ADD_FAILURE() << what << ": alpha of (" << x << "," << y << "," << z << ") is " << got[3];
        }
      }
  EXPECT_EQ(failures, 0) << what << ": worst relative error " << worst;
}

class BuilderTest : public GpuTest {};

TEST_F(BuilderTest, EveryVariantMatchesTheReference) {
  std::vector<std::vector<float>> grading = {MakeGradingTable(0), MakeGradingTable(1), MakeGradingTable(2),
                                             MakeGradingTable(3)};
  auto injection = preview::DefaultInjection();
  std::vector<GradeCase> grades = Grades();
  // Every grade on the variant without tables; every variant on two grades;
  // greyscale on the four-table variant.
  for (const GradeCase& c : grades) {
    ExpectTableMatchesReference(preview::BuildColourTable(gpu(), 0, c.grade, injection), c.grade, injection, 0, {},
                                std::string("LookupBuild0, ") + c.name);
  }
  for (int tables = 1; tables <= 4; ++tables) {
    for (int g : {0, 3}) {
      LookupGrade grade = grades[g].grade;
      grade.tableWeights[0] = 0.5f; grade.tableWeights[1] = 0.3f; grade.tableWeights[2] = 0.1f; grade.tableWeights[3] = 0.2f;
      grade.displayScale = 1.3f;
      std::vector<std::vector<float>> used(grading.begin(), grading.begin() + tables);
      ExpectTableMatchesReference(preview::BuildColourTable(gpu(), tables, grade, injection, used), grade, injection,
                                  tables, used, "LookupBuild" + std::to_string(tables) + ", " + grades[g].name);
    }
  }
  LookupGrade grey = grades[2].grade;
  grey.greyscale = 1;
  grey.tableWeights[0] = 0.25f; grey.tableWeights[1] = 0.25f; grey.tableWeights[2] = 0.25f; grey.tableWeights[3] = 0.25f;
  ExpectTableMatchesReference(preview::BuildColourTable(gpu(), 4, grey, injection, grading), grey, injection, 4, grading,
                              "LookupBuild4, greyscale");
}

// The display scale is the game's: the builders divide by it and keep it in
// the alpha, whatever it is, 0 and +inf included (the composite is the one
// that rejects a scale outside (0.1, 10)). Every variant on scales across and
// beyond that range agrees with the reference: at 0 the colour is infinite,
// at +inf it is 0. The float program's error against the double reference
// grows with the scale (to about 2.2e-5 at 8, the same without grading
// tables), hence 3e-5 here.
TEST_F(BuilderTest, EveryVariantFollowsTheReferenceAtAnyDisplayScale) {
  std::vector<std::vector<float>> grading = {MakeGradingTable(0), MakeGradingTable(1), MakeGradingTable(2),
                                             MakeGradingTable(3)};
  auto injection = preview::DefaultInjection();
  for (float scale : {0.0f, 0.1f, 0.37f, 2.9f, 9.99f, std::numeric_limits<float>::infinity()}) {
    LookupGrade grade = preview::DefaultGrade();
    grade.displayScale = scale;
    grade.tableWeights[0] = 0.5f; grade.tableWeights[1] = 0.3f; grade.tableWeights[2] = 0.1f; grade.tableWeights[3] = 0.2f;
    for (int tables = 0; tables <= 4; ++tables) {
      std::vector<std::vector<float>> used(grading.begin(), grading.begin() + tables);
      ExpectTableMatchesReference(preview::BuildColourTable(gpu(), tables, grade, injection, used), grade, injection,
                                  tables, used,
                                  "LookupBuild" + std::to_string(tables) + ", display scale " + std::to_string(scale),
                                  3e-5);
    }
  }
}

TEST_F(BuilderTest, VanillaTableDoesNotDependOnTheInjectedBlock) {
  LookupGrade grade = preview::DefaultGrade();
  game::ShaderInjectData zero{};
  game::ShaderInjectData noisy{};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(-5.0f, 5.0f);
  float* fields = reinterpret_cast<float*>(&noisy);
  for (int i = 0; i < 19; ++i) fields[i] = any(rng);
  noisy.toneMapTypeV2 = 0.0f;
  noisy.nightLiftFix = 1.0f;
  for (int tables : {0, 2}) {
    std::vector<std::vector<float>> grading(tables, MakeGradingTable(1));
    grade.tableWeights[0] = grade.tableWeights[1] = 0.5f;
    auto a = preview::BuildColourTable(gpu(), tables, grade, zero, grading);
    auto b = preview::BuildColourTable(gpu(), tables, grade, noisy, grading);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "variant " << tables;
  }
}

TEST_F(BuilderTest, NightBlackFixScalesTheLift) {
  LookupGrade lifted = preview::DefaultGrade();
  LookupGrade unlifted = lifted;
  unlifted.lift[0] = unlifted.lift[1] = unlifted.lift[2] = 0.0f;
  game::ShaderInjectData vanilla{};
  auto game_table = preview::BuildColourTable(gpu(), 0, lifted, vanilla);
  auto no_lift_table = preview::BuildColourTable(gpu(), 0, unlifted, vanilla);
  auto bits_equal = [](const std::vector<float>& a, const std::vector<float>& b) {
    return std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  struct Case {
    float mode, strength;
    bool lift_removed;  // else: the game's full lift
  };
  const Case cases[] = {{4.0f, 1.0f, true}, {4.0f, 1.5f, true}, {4.0f, 0.0f, false},
                        {4.0f, -0.5f, false}, {0.0f, 1.0f, false}};
  for (const Case& c : cases) {
    game::ShaderInjectData injection{};
    injection.toneMapTypeV2 = c.mode;
    injection.nightLiftFix = c.strength;
    auto table = preview::BuildColourTable(gpu(), 0, lifted, injection);
    EXPECT_TRUE(bits_equal(table, c.lift_removed ? no_lift_table : game_table))
        << "mode " << c.mode << ", strength " << c.strength;
  }
  // Half strength lies between: the darkest texel is darker than the game's.
  game::ShaderInjectData half{};
  half.toneMapTypeV2 = 4.0f;
  half.nightLiftFix = 0.5f;
  auto table = preview::BuildColourTable(gpu(), 0, lifted, half);
  EXPECT_LT(table[4], game_table[4]);
  EXPECT_GT(table[4], no_lift_table[4]);
  // Without lift/gamma/gain the fix has nothing to act on.
  LookupGrade off = lifted;
  off.enableLiftGammaGain = 0;
  game::ShaderInjectData full{};
  full.toneMapTypeV2 = 4.0f;
  full.nightLiftFix = 1.0f;
  EXPECT_TRUE(bits_equal(preview::BuildColourTable(gpu(), 0, off, full), preview::BuildColourTable(gpu(), 0, off, vanilla)));
}

}  // namespace
}  // namespace vantor::gpu_tests
