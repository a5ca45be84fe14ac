// The composites: the output stage against the reference and its guarantees,
// and each of the game's scene effects against the reference.
#include <bit>
#include <cstring>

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

class CompositeTest : public GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    if (gpu_ && !table_) {
      table_ = new std::vector<float>(
          preview::BuildColourTable(*gpu_, 0, preview::DefaultGrade(), preview::DefaultInjection()));
    }
  }
  static inline std::vector<float>* table_ = nullptr;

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

TEST_F(CompositeTest, OutputStageMatchesTheReference) {
  preview::PreviewScene scene = preview::DefaultScene(128, 72);
  preview::CompositeInputs in;
  in.scene = scene.scene;
  in.ui = scene.ui;
  in.exposure = 1.5f;
  for (Program program : {Program::CompositeBlur, Program::CompositeLens}) {
    for (float mode : {0.0f, 4.0f}) {
      game::ShaderInjectData injection = preview::DefaultInjection();
      injection.toneMapTypeV2 = mode;
      injection.colorGradeShadows = 1.3f;
      injection.colorGradeSaturation = 0.8f;
      CompositeSettings s = Hdr(128, 72);
      s.uiTransform[0] = 2.2f;  // part of the screen lies outside the user-interface rectangle
      s.uiTransform[2] = -1.1f;
      s.fadeColour[0] = 0.2f;
      s.fadeAmount = 0.1f;
      auto out = preview::RunComposite(gpu(), program, s, injection, *table_, in);
      ExpectMatchesReference(out, s, injection, *table_, in, program == Program::CompositeLens, 2e-4,
                             std::string(shaders::ProgramName(program)) + (mode == 0 ? " Vanilla" : " Vanilla+"));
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
  std::vector<float> plain = *table_;
  for (size_t i = 3; i < plain.size(); i += 4) plain[i] = 1.0f;  // an alpha of 1 decodes to a NaN scale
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
  ExpectMatchesReference(c, s, vanilla_plus, plain, in, false, 2e-4, "fallback with gamma fix");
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
