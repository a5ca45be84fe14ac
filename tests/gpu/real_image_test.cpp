// Real HDR photographs (CC0, from the npm package @pmndrs/assets, fetched and
// checked by scripts/fetch-hdri.sh into the cache) through the composites: a
// capture's range, with its negative values from the camera's processing and
// its brightest highlights, stays finite and inside what the display can show,
// and the user interface keeps its brightness.
#include <algorithm>
#include <filesystem>

#include "gpu_fixture.hpp"
#include "image_io.hpp"
#include "scene.hpp"

namespace vantor::gpu_tests {
namespace {

using preview::CompositeSettings;

class RealImageTest : public GpuTest {
 protected:
  static preview::HostImage Load(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(VANTOR_HDRI_DIR) / (name + ".exr");
    preview::HostImage image;
    std::string error;
    if (!preview::ReadSceneImage(path.string(), image, error)) {
      ADD_FAILURE() << error << " (scripts/bootstrap.sh fetches the photographs)";
    }
    return image;
  }
};

double Nits(const preview::HostImage& image, uint32_t x, uint32_t y, int c) {
  return reference::PqToNits(image.At(x, y)[c]);
}

TEST_F(RealImageTest, EveryPixelStaysFiniteAndWithinThePeak) {
  const std::vector<float> table =
      preview::BuildColourTable(gpu(), 0, preview::DefaultGrade(), preview::DefaultInjection());
  for (const char* name : {"night", "city", "sunset", "dawn"}) {
    SCOPED_TRACE(name);
    preview::CompositeInputs in;
    in.scene = Load(name);
    ASSERT_GT(in.scene.width, 0u);
    // The capture's extremes are part of the picture: negative values and a
    // brightest pixel far above scene white.
    float lowest = 0, brightest = 0;
    for (size_t i = 0; i < in.scene.rgba.size(); ++i) {
      if (i % 4 == 3) continue;
      lowest = std::min(lowest, in.scene.rgba[i]);
      brightest = std::max(brightest, in.scene.rgba[i]);
    }
    EXPECT_LT(lowest, -0.05f);
    EXPECT_GT(brightest, 10.0f);
    in.ui = preview::DefaultUi(in.scene.width, in.scene.height);
    CompositeSettings s;
    s.width = in.scene.width;
    s.height = in.scene.height;
    s.hdrGamma = 2.2f;
    s.hdrWhiteNits = 300.0f;
    for (float peak : {400.0f, 1000.0f, 4000.0f}) {
      game::ShaderInjectData injection = preview::DefaultInjection();
      injection.toneMapPeakNits = peak;
      for (shaders::Program program : {shaders::Program::CompositeBlur, shaders::Program::CompositeLens}) {
        auto out = preview::RunComposite(gpu(), program, s, injection, table, in);
        int failures = 0, ui_pixels = 0;
        for (uint32_t y = 0; y < s.height; ++y)
          for (uint32_t x = 0; x < s.width; ++x) {
            const float ui_alpha = in.ui.At(x, y)[3];
            for (int c = 0; c < 3; ++c) {
              const float scene = out.u1.At(x, y)[c], shown = out.u0.At(x, y)[c];
              const double scene_nits = Nits(out.u1, x, y, c);
              if (!(std::isfinite(scene) && std::isfinite(shown) && scene >= 0 && shown >= 0 &&
                    scene_nits <= peak * 1.0005) &&
                  ++failures <= 3) {
                ADD_FAILURE() << shaders::ProgramName(program) << " at " << peak << " nits: pixel (" << x << "," << y
                              << ") channel " << c << " scene " << scene << " (" << scene_nits << " nits), shown "
                              << shown << "; input " << in.scene.At(x, y)[c];
              }
              // The user interface: white text and bars at UI Brightness.
              if (ui_alpha == 1.0f && in.ui.At(x, y)[c] == 1.0f) {
                ++ui_pixels;
                const double ui_nits = Nits(out.u0, x, y, c);
                if (std::abs(ui_nits - injection.toneMapUINits) > injection.toneMapUINits * 0.005 &&
                    ++failures <= 3) {
                  ADD_FAILURE() << "user interface at (" << x << "," << y << ") shows " << ui_nits << " nits";
                }
              }
            }
          }
        EXPECT_EQ(failures, 0) << shaders::ProgramName(program) << " at " << peak << " nits";
        EXPECT_GT(ui_pixels, 0);
      }
    }
  }
}

}  // namespace
}  // namespace vantor::gpu_tests
