// The analysis views of the composites (injected field analysisView): off (and
// for any value but the four) the output is bit for bit the output stage's
// without them; Peak Calibration's field and squares; the Nits Map of the
// output's luminance; Split Compare's two halves.
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <sstream>

#include "gpu_fixture.hpp"
#include "scene.hpp"

namespace vantor::gpu_tests {
namespace without_views {
std::span<const unsigned char> WithoutViewsSpirv(std::size_t index);  // generated: blur, lens
}
namespace {

using preview::CompositeOutputs;
using preview::CompositeSettings;
using preview::HostImage;
using shaders::Program;

constexpr Program kComposites[] = {Program::CompositeBlur, Program::CompositeLens};

class AnalysisViewTest : public GameTableTest {
 protected:
  // The composite, or with `without_views` the same program built with the
  // views compiled out.
  CompositeOutputs Run(Program program, const CompositeSettings& s, const game::ShaderInjectData& injection,
                       const std::vector<float>& table, const preview::CompositeInputs& in,
                       bool without_views = false) {
    preview::PreparedProgram p = preview::PrepareComposite(gpu(), program, s, injection, table, in);
    if (without_views) {
      const std::span<const unsigned char> bytes =
          without_views::WithoutViewsSpirv(program == Program::CompositeBlur ? 0 : 1);
      p.dispatch.spirv = {reinterpret_cast<const uint32_t*>(bytes.data()), bytes.size() / 4};
    }
    gpu().Dispatch(p.dispatch.spirv, p.dispatch.bindings, p.dispatch.groups_x, p.dispatch.groups_y,
                   p.dispatch.groups_z);
    return {{p.output_width, p.output_height, gpu().ReadImage(p.output)},
            {p.output_width, p.output_height, gpu().ReadImage(p.scene_output)}};
  }
};

// The game's HDR10 output with the user interface over part of the screen and
// a fade, on the preview's scene.
CompositeSettings Hdr(uint32_t w, uint32_t h) {
  CompositeSettings s;
  s.width = w;
  s.height = h;
  s.hdrGamma = 2.2f;
  s.hdrWhiteNits = 250.0f;
  s.uiTransform[0] = 2.2f;
  s.uiTransform[2] = -1.1f;
  s.fadeColour[0] = 0.2f;
  s.fadeAmount = 0.1f;
  return s;
}

preview::CompositeInputs SceneInputs(uint32_t w, uint32_t h, float exposure = 1.5f) {
  preview::PreviewScene scene = preview::DefaultScene(w, h);
  preview::CompositeInputs in;
  in.scene = scene.scene;
  in.ui = scene.ui;
  in.exposure = exposure;
  return in;
}

game::ShaderInjectData Vanilla() {
  game::ShaderInjectData d = preview::DefaultInjection();
  d.toneMapTypeV2 = 0.0f;
  return d;
}

// Vanilla+ settings: the defaults, and two looks with other shadows,
// saturation, output gamma and peak.
std::vector<game::ShaderInjectData> VanillaPlusLooks() {
  game::ShaderInjectData defaults = preview::DefaultInjection();
  game::ShaderInjectData dim = defaults;
  dim.colorGradeShadows = 0.3f;
  dim.colorGradeSaturation = 0.4f;
  dim.gammaFix = 0.0f;
  dim.toneMapPeakNits = 400.0f;
  dim.paperWhiteV2 = 0.6f;
  game::ShaderInjectData bright = defaults;
  bright.colorGradeShadows = 1.6f;
  bright.colorGradeSaturation = 1.5f;
  bright.gammaFix = 2.35f;
  bright.toneMapPeakNits = 4000.0f;
  bright.paperWhiteV2 = 1.8f;
  return {defaults, dim, bright};
}

// Pixels of column range [x0, x1) where a and b differ in any bit of RGB.
int DifferingPixels(const HostImage& a, const HostImage& b, uint32_t x0, uint32_t x1) {
  int differing = 0;
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = x0; x < x1; ++x) differing += std::memcmp(a.At(x, y), b.At(x, y), 3 * sizeof(float)) != 0;
  return differing;
}

std::string Describe(Program program, const game::ShaderInjectData& injection) {
  std::ostringstream s;
  s << shaders::ProgramName(program) << ", mode " << injection.toneMapTypeV2 << ", peak " << injection.toneMapPeakNits
    << ", gamma fix " << injection.gammaFix << ", view " << injection.analysisView;
  return s.str();
}

TEST_F(AnalysisViewTest, OffAndValuesOutsideTheFourDrawWhatTheProgramsWithoutViewsDraw) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float values[] = {0.0f, -0.0f, 0.5f, 1.5f, 2.9999998f, 3.0000002f, -1.0f, -3.0f, 4.0f, 7.0f, 1e9f, nan, inf};
  const preview::CompositeInputs in = SceneInputs(64, 36);
  const std::vector<float> plain = TableWithoutDisplayScale(*table_);
  std::vector<game::ShaderInjectData> injections = VanillaPlusLooks();
  injections.push_back(Vanilla());
  for (Program program : kComposites)
    for (const std::vector<float>* table : {static_cast<const std::vector<float>*>(table_), &plain})
      for (game::ShaderInjectData injection : injections) {
        const CompositeSettings s = Hdr(64, 36);
        const CompositeOutputs expected = Run(program, s, injection, *table, in, true);
        for (float value : values) {
          injection.analysisView = value;
          const CompositeOutputs out = Run(program, s, injection, *table, in);
          const std::string where = Describe(program, injection) + (table == &plain ? ", table without scale" : "");
          EXPECT_EQ(DifferingPixels(out.u0, expected.u0, 0, s.width), 0) << where << ": u0";
          EXPECT_EQ(DifferingPixels(out.u1, expected.u1, 0, s.width), 0) << where << ": u1";
        }
      }
  // An SDR output draws the normal picture whatever the view.
  for (Program program : kComposites) {
    CompositeSettings s = Hdr(64, 36);
    s.hdrGamma = 0.0f;
    for (game::ShaderInjectData injection : {preview::DefaultInjection(), Vanilla()}) {
      const CompositeOutputs expected = Run(program, s, injection, *table_, in, true);
      for (float view : {game::kAnalysisViewPeakCalibration, game::kAnalysisViewNitsMap,
                         game::kAnalysisViewSplitCompare}) {
        injection.analysisView = view;
        const CompositeOutputs out = Run(program, s, injection, *table_, in);
        EXPECT_EQ(DifferingPixels(out.u0, expected.u0, 0, s.width), 0) << "SDR, " << Describe(program, injection);
        EXPECT_EQ(DifferingPixels(out.u1, expected.u1, 0, s.width), 0) << "SDR, " << Describe(program, injection);
      }
    }
  }
}

// Every pixel is the field (PQ 1.0, 10,000 nits) or a square at the PQ code
// of Peak Brightness (to single precision, and the same 10-bit code as the
// exact value); the squares are whole squares, one in every cell of a 3 x 3
// grid but the top-left one (where the overlay opens), whatever the scene and
// the mode.
TEST_F(AnalysisViewTest, PeakCalibrationDrawsSquaresAtThePeakInAFieldAt10000Nits) {
  const uint32_t w = 96, h = 54;
  const preview::CompositeInputs in = SceneInputs(w, h);
  for (Program program : kComposites)
    for (float peak : {48.0f, 400.0f, 1000.0f, 4000.0f})
      for (game::ShaderInjectData injection : {preview::DefaultInjection(), Vanilla()}) {
        injection.toneMapPeakNits = peak;
        injection.analysisView = game::kAnalysisViewPeakCalibration;
        const CompositeOutputs out = Run(program, Hdr(w, h), injection, *table_, in);
        const double square = reference::NitsToPq(peak);
        for (const HostImage* image : {&out.u0, &out.u1}) {
          const std::string where = Describe(program, injection) + (image == &out.u0 ? ", u0" : ", u1");
          // Per cell: count and bounding box of the square's pixels.
          struct Box {
            uint32_t count = 0, x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
          } cells[3][3];
          int strays = 0;
          for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
              const float* p = image->At(x, y);
              const bool field = p[0] == 1.0f && p[1] == 1.0f && p[2] == 1.0f;
              bool on_square = true;
              for (int c = 0; c < 3; ++c) {
                on_square = on_square && std::abs(p[c] - square) <= 2e-5 &&
                            std::lround(p[c] * 1023) == std::lround(square * 1023);
              }
              if (!field && !on_square && ++strays <= 3) {
                ADD_FAILURE() << where << ": pixel (" << x << "," << y << ") is " << p[0] << " " << p[1] << " "
                              << p[2] << ", neither the field nor the square " << square;
              }
              if (!on_square) continue;
              Box& b = cells[y * 3 / h][x * 3 / w];
              ++b.count;
              b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x + 1), b.y1 = std::max(b.y1, y + 1);
            }
          EXPECT_EQ(strays, 0) << where;
          for (uint32_t cy = 0; cy < 3; ++cy)
            for (uint32_t cx = 0; cx < 3; ++cx) {
              const Box& b = cells[cy][cx];
              std::ostringstream cell;
              cell << where << ", cell (" << cx << "," << cy << ")";
              if (cx == 0 && cy == 0) {
                EXPECT_EQ(b.count, 0u) << cell.str() << ": a square under the overlay";
                continue;
              }
              const uint32_t side = b.x1 - b.x0;
              EXPECT_GE(side, 4u) << cell.str();
              EXPECT_EQ(b.y1 - b.y0, side) << cell.str() << ": not square";
              EXPECT_EQ(b.count, side * side) << cell.str() << ": not a filled square";
              // Centred in its cell to a pixel.
              EXPECT_NEAR(b.x0 + b.x1, (2 * cx + 1) * w / 3.0, 2.0) << cell.str();
              EXPECT_NEAR(b.y0 + b.y1, (2 * cy + 1) * h / 3.0, 2.0) << cell.str();
            }
        }
      }
}

// The Nits Map of a frame is the scale's colour of each pixel of the same
// frame with the view off (the luminance of its BT.2020 nits), magenta-striped
// where a channel exceeds Peak Brightness; u1 likewise of the scene output.
// Vanilla at peak 150 with a bright exposure clips; Vanilla+ never clips its
// scene.
TEST_F(AnalysisViewTest, NitsMapColoursTheLuminanceOfTheOutput) {
  const uint32_t w = 96, h = 54;
  std::vector<game::ShaderInjectData> injections = VanillaPlusLooks();
  game::ShaderInjectData vanilla = Vanilla();
  vanilla.toneMapPeakNits = 150.0f;  // under the game's own highlights
  injections.push_back(vanilla);
  for (Program program : kComposites)
    for (float exposure : {1.5f, 6.0f})
      for (game::ShaderInjectData injection : injections) {
        const preview::CompositeInputs in = SceneInputs(w, h, exposure);
        const CompositeSettings s = Hdr(w, h);
        injection.analysisView = game::kAnalysisViewOff;
        const CompositeOutputs off = Run(program, s, injection, *table_, in);
        injection.analysisView = game::kAnalysisViewNitsMap;
        const CompositeOutputs map = Run(program, s, injection, *table_, in);
        const double peak = injection.toneMapPeakNits;
        int clipped = 0, failures = 0, compared = 0;
        for (const auto& [normal, mapped] : {std::pair{&off.u0, &map.u0}, std::pair{&off.u1, &map.u1}}) {
          for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
              const float* p = normal->At(x, y);
              const reference::Vec3 nits{reference::PqToNits(p[0]), reference::PqToNits(p[1]),
                                         reference::PqToNits(p[2])};
              const double brightest = std::max({nits[0], nits[1], nits[2]});
              if (std::abs(brightest / (peak * 1.001) - 1) < 1e-4) continue;  // too close to the edge to tell
              clipped += brightest > peak * 1.001;
              ++compared;
              const reference::Vec3 expected = reference::NitsMapPq(nits, peak, int(x), int(y));
              for (int c = 0; c < 3; ++c) {
                if (!(std::abs(mapped->At(x, y)[c] - expected[c]) <= 5e-5) && ++failures <= 3) {
                  ADD_FAILURE() << Describe(program, injection) << ", exposure " << exposure << ": pixel (" << x
                                << "," << y << ") channel " << c << " of " << nits[0] << " " << nits[1] << " "
                                << nits[2] << " nits is " << mapped->At(x, y)[c] << ", expected " << expected[c];
                }
              }
            }
        }
        EXPECT_EQ(failures, 0) << Describe(program, injection) << ", exposure " << exposure;
        EXPECT_GT(compared, int(w * h)) << Describe(program, injection);
        if (injection.toneMapTypeV2 == 0.0f && exposure > 2) {
          EXPECT_GT(clipped, 0) << "the bright Vanilla frame should reach past peak 150";
        }
        if (injection.toneMapTypeV2 != 0.0f) {
          EXPECT_EQ(clipped, 0) << Describe(program, injection);
        }
      }
}

// Left of the divider every bit is Vanilla's output of the same frame, right
// of it every bit is the current settings' output; the divider (the two
// middle columns) is grey at 100 nits. In Vanilla both halves are Vanilla.
// Even and odd widths, a table with and without the display scale.
TEST_F(AnalysisViewTest, SplitCompareShowsVanillaLeftAndTheSettingsRight) {
  const std::vector<float> plain = TableWithoutDisplayScale(*table_);
  std::vector<game::ShaderInjectData> injections = VanillaPlusLooks();
  injections.push_back(Vanilla());
  const double grey = reference::NitsToPq(100.0);
  for (uint32_t w : {64u, 63u}) {
    const preview::CompositeInputs in = SceneInputs(w, 36);
    const CompositeSettings s = Hdr(w, 36);
    const uint32_t middle = w / 2;
    for (Program program : kComposites)
      for (const std::vector<float>* table : {static_cast<const std::vector<float>*>(table_), &plain})
        for (game::ShaderInjectData injection : injections) {
          const CompositeOutputs current = Run(program, s, injection, *table, in);
          game::ShaderInjectData vanilla_injection = injection;
          vanilla_injection.toneMapTypeV2 = 0.0f;
          const CompositeOutputs vanilla = Run(program, s, vanilla_injection, *table, in);
          injection.analysisView = game::kAnalysisViewSplitCompare;
          const CompositeOutputs split = Run(program, s, injection, *table, in);
          std::ostringstream where;
          where << Describe(program, injection) << ", width " << w << (table == &plain ? ", table without scale" : "");
          for (const auto& [out, left, right] : {std::tuple{&split.u0, &vanilla.u0, &current.u0},
                                                 std::tuple{&split.u1, &vanilla.u1, &current.u1}}) {
            EXPECT_EQ(DifferingPixels(*out, *left, 0, middle - 1), 0) << where.str() << ": left half";
            EXPECT_EQ(DifferingPixels(*out, *right, middle + 1, w), 0) << where.str() << ": right half";
            for (uint32_t y = 0; y < 36; ++y)
              for (uint32_t x : {middle - 1, middle})
                for (int c = 0; c < 3; ++c) {
                  ASSERT_NEAR(out->At(x, y)[c], grey, 2e-5) << where.str() << ": divider at (" << x << "," << y << ")";
                }
            // The two halves show different things unless the mode is Vanilla
            // (or the gamma the fallback decodes with is the game's).
            const bool same = injection.toneMapTypeV2 == 0.0f || (table == &plain && injection.gammaFix == 0.0f);
            EXPECT_EQ(DifferingPixels(*left, *right, 0, w) == 0, same) << where.str();
          }
        }
  }
}

}  // namespace
}  // namespace vantor::gpu_tests
