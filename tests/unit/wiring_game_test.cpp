// What ties the subsystems to Halcyon 2 at start-up: the layout filter and the
// shader subsystem's options (game/shader_options.cpp), the rows only Vanilla+
// uses (game/settings_table.cpp) and the display peak as Peak Brightness's
// reset target (game/display_peak.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "binding/host_binding.hpp"
#include "game/display_peak.hpp"
#include "game/display_status.hpp"
#include "game/replacement_shaders.hpp"
#include "game/settings_table.hpp"
#include "game/shader_inject_data.hpp"
#include "game/shader_options.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/shader.hpp"
#include "platform/dxgi.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/testhost.hpp"

namespace {

namespace host = vantor::host;
namespace game = vantor::game;
namespace shader = vantor::mods::shader;
namespace dxgi = vantor::platform::dxgi;
using host::Event;
using vantor::game::IsGameToneMapLayout;
using vantor::game::IsVanillaPlus;
using vantor::testhost::FakeDevice;
using vantor::testhost::FakeSwapchain;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

// A display behind a DXGI swap chain, as the native backend queries it.
class FakeOutput final : public dxgi::Output6 {
 public:
  dxgi::HResult QueryInterface(const dxgi::Iid& iid, void** object) override {
    *object = nullptr;
    if (iid != dxgi::kIidOutput6) return dxgi::kNoInterface;
    *object = static_cast<dxgi::Output6*>(this);
    return dxgi::kOk;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  dxgi::HResult GetDesc1(vantor::platform::OutputDesc1* out) override {
    *out = desc;
    return dxgi::kOk;
  }
  vantor::platform::OutputDesc1 desc;
};

class FakeDxgiSwapChain final : public dxgi::SwapChain4 {
 public:
  explicit FakeDxgiSwapChain(FakeOutput* containing) : output(containing) {}
  dxgi::HResult QueryInterface(const dxgi::Iid& iid, void** object) override {
    *object = nullptr;
    if (iid != dxgi::kIidSwapChain4) return dxgi::kNoInterface;
    *object = static_cast<dxgi::SwapChain4*>(this);
    return dxgi::kOk;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  dxgi::HResult GetContainingOutput(dxgi::Unknown** out) override {
    *out = output;
    return output != nullptr ? dxgi::kOk : dxgi::kNotFound;
  }
  FakeOutput* output;
};

class GameWiring : public testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    game::ResetDisplayPeakForTesting();
    shader::ResetForTesting();
    peak_row_ = vantor::utils::settings::FindSetting(game::Settings(), game::kPeakBrightnessKey);
    ASSERT_NE(peak_row_, nullptr);
    saved_peak_ = {peak_row_->can_reset, peak_row_->default_value, peak_row_->value};
    saved_mode_ = game::shader_injection.toneMapTypeV2;
  }
  void TearDown() override {
    game::StopWatchingDisplayPeak();
    game::ResetDisplayPeakForTesting();
    shader::ResetForTesting();
    peak_row_->can_reset = saved_peak_.can_reset;
    peak_row_->default_value = saved_peak_.default_value;
    peak_row_->value = saved_peak_.value;
    game::shader_injection.toneMapTypeV2 = saved_mode_;
  }
  // The game's block published as the render threads see it (the shader
  // subsystem is not attached here).
  static void PublishGameBlock() {
    shader::detail::State().injection_data = reinterpret_cast<float*>(&game::shader_injection);
    shader::detail::State().injection_count = game::kShaderInjectDataCount;
    shader::PublishBlock();
  }
  // A D3D12 swap chain on a display that reports `nits` (HDR10 output), or
  // that cannot be asked (no containing output).
  // The swap chain's own colour space is `colour_space`.
  void InitSwapchain(float nits, bool answers = true,
                     host::color_space colour_space = host::color_space::hdr10_st2084) {
    FakeOutput output;
    output.desc.color_space = vantor::platform::kDxgiColorSpaceRgbFullG2084NoneP2020;
    output.desc.max_luminance = nits;
    FakeDxgiSwapChain native(answers ? &output : nullptr);
    FakeDevice device(host::device_api::d3d12);
    FakeSwapchain swapchain(device, 2, host::resource_desc{});
    swapchain.SetNative(reinterpret_cast<uintptr_t>(static_cast<dxgi::Unknown*>(&native)));
    swapchain.SetColorSpace(colour_space);
    host::Swapchain* s = &swapchain;
    Fire<Event::init_swapchain>(host_, s, false);
  }
  // A present of a swap chain whose colour space is now `colour_space`.
  void Present(host::color_space colour_space) {
    FakeDevice device(host::device_api::d3d12);
    FakeSwapchain swapchain(device, 2, host::resource_desc{});
    swapchain.SetColorSpace(colour_space);
    host::Swapchain* s = &swapchain;
    Fire<Event::present>(host_, static_cast<host::CommandQueue*>(nullptr), s, static_cast<const host::rect*>(nullptr),
                         static_cast<const host::rect*>(nullptr), 0u, static_cast<const host::rect*>(nullptr));
  }

  struct PeakFields {
    bool can_reset;
    float default_value;
    float value;
  };
  TestHost host_;
  vantor::utils::settings::Setting* peak_row_ = nullptr;
  PeakFields saved_peak_{};
  float saved_mode_ = 0.0f;
};

TEST_F(GameWiring, LayoutFilterAcceptsOnlyTheToneMapLayout) {
  const host::pipeline_layout_param table(host::pipeline_layout_param_type::descriptor_table, 0,
                                          static_cast<const host::descriptor_range*>(nullptr));
  auto layout = [&](uint32_t reg, uint32_t space, uint32_t count, size_t params) {
    std::vector<host::pipeline_layout_param> list(params, table);
    list[0] = host::pipeline_layout_param(host::constant_range{0, reg, space, count, host::shader_stage::compute});
    return list;
  };
  struct Case {
    std::vector<host::pipeline_layout_param> params;
    bool accepted;
  };
  const Case cases[] = {
      {layout(15, 0, 24, 6), true},  {layout(15, 0, 23, 6), false}, {layout(15, 0, 24, 7), false},
      {layout(15, 0, 24, 5), false}, {layout(14, 0, 24, 6), false}, {layout(15, 1, 24, 6), false},
      {std::vector<host::pipeline_layout_param>(6, table), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsGameToneMapLayout(nullptr, static_cast<uint32_t>(c.params.size()), c.params.data()), c.accepted);
  }
  EXPECT_FALSE(IsGameToneMapLayout(nullptr, 6, nullptr));
}

TEST_F(GameWiring, VanillaPlusSettingsAreShownAndEditableOnlyInVanillaPlus) {
  const std::vector<std::string> keys = {"ToneMapPeakNits",      "ToneMapUINits", "PaperWhiteV2", "ColorGradeShadows",
                                         "ColorGradeSaturation", "GammaFix",      "NightLiftFix"};
  const auto& table = game::Settings();
  const auto mode = std::find_if(table.begin(), table.end(), [](auto* r) { return r->key == "SettingsMode"; });
  ASSERT_NE(mode, table.end());
  EXPECT_FALSE((*mode)->is_visible());  // the Settings Mode selector
  size_t found = 0;
  for (float mode : {0.0f, 4.0f}) {
    game::shader_injection.toneMapTypeV2 = mode;
    PublishGameBlock();
    EXPECT_EQ(IsVanillaPlus(), mode == game::kToneMapVanillaPlus);
    for (const auto* row : table) {
      const bool listed = std::find(keys.begin(), keys.end(), row->key) != keys.end();
      if (!listed) continue;
      found += mode == 0.0f ? 1 : 0;
      EXPECT_TRUE(row->is_visible()) << row->key;
      EXPECT_EQ(row->is_enabled(), mode == game::kToneMapVanillaPlus) << row->key;
    }
    // Rows with other keys keep their own rules: the Tone Mapper stays editable.
    const auto tone_mapper = std::find_if(table.begin(), table.end(), [](auto* r) { return r->key == "ToneMapTypeV2"; });
    ASSERT_NE(tone_mapper, table.end());
    EXPECT_TRUE((*tone_mapper)->is_enabled());
  }
  EXPECT_EQ(found, keys.size());
}

TEST_F(GameWiring, ShaderOptionsPutTheBlockAtB13Space50OfTheToneMapLayout) {
  game::SetShaderOptions();
  const shader::Options& options = shader::GetOptions();
  EXPECT_EQ(options.injection_register_index, 13);
  EXPECT_EQ(options.injection_register_space, 50u);
  EXPECT_TRUE(options.allow_existing_push_constants);
  ASSERT_TRUE(options.layout_filter);
  // The filter is the game's: the tone-map layout passes, a smaller one not.
  std::vector<host::pipeline_layout_param> params(
      6, host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute}));
  EXPECT_TRUE(options.layout_filter(nullptr, 6, params.data()));
  EXPECT_FALSE(options.layout_filter(nullptr, 5, params.data()));
  EXPECT_FALSE(options.clone_pipeline_layouts);
  EXPECT_FALSE(options.d3d12_constant_buffer_injection);
}

TEST_F(GameWiring, SwapchainHandlerIsRegisteredOnceAndRemoved) {
  game::WatchDisplayPeak();
  game::WatchDisplayPeak();
  EXPECT_EQ(host_.Handlers(static_cast<uint32_t>(Event::init_swapchain)).size(), 1u);
  EXPECT_EQ(host_.Handlers(static_cast<uint32_t>(Event::present)).size(), 1u);
  game::StopWatchingDisplayPeak();
  EXPECT_TRUE(host_.Handlers(static_cast<uint32_t>(Event::init_swapchain)).empty());
  EXPECT_TRUE(host_.Handlers(static_cast<uint32_t>(Event::present)).empty());
}

TEST_F(GameWiring, DisplayPeakBecomesTheResetTargetOnce) {
  peak_row_->can_reset = false;  // as the template builds it
  game::WatchDisplayPeak();
  peak_row_->value = 1234.0f;
  EXPECT_FALSE(peak_row_->can_reset);  // not resettable before a swap chain is seen
  InitSwapchain(799.6f);
  EXPECT_TRUE(peak_row_->can_reset);
  EXPECT_EQ(peak_row_->default_value, 800.0f);
  EXPECT_EQ(peak_row_->value, 1234.0f);  // the user's value stays
  // A second swap chain (or a resize) changes nothing.
  InitSwapchain(400.0f);
  EXPECT_EQ(peak_row_->default_value, 800.0f);
}

TEST_F(GameWiring, ReportedPeakOutsideTheSliderGivesABoundOrAThousandNits) {
  struct Case {
    float reported;
    float target;
  };
  const Case cases[] = {
      {0.0f, 1000.0f},
      {-5.0f, 1000.0f},
      {std::numeric_limits<float>::quiet_NaN(), 1000.0f},
      {std::numeric_limits<float>::infinity(), 1000.0f},
      {10000.0f, 4000.0f},
      {4000.4f, 4000.0f},
      {1.0f, 48.0f},
      {799.6f, 800.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    game::ResetDisplayPeakForTesting();
    game::WatchDisplayPeak();
    InitSwapchain(c.reported);
    EXPECT_TRUE(peak_row_->can_reset);
    EXPECT_EQ(peak_row_->default_value, c.target);
    game::StopWatchingDisplayPeak();
  }
}

// Swap chains created on two threads at once: the first to finish sets the
// reset target, and neither reads a flag the other writes without order (the
// tsan preset runs this under ThreadSanitizer).
TEST_F(GameWiring, SwapChainsOnTwoThreadsAtOnceSetTheResetTargetOnce) {
  game::WatchDisplayPeak();
  std::thread other([&] { InitSwapchain(600.0f); });
  InitSwapchain(600.0f);
  other.join();
  EXPECT_TRUE(peak_row_->can_reset);
  EXPECT_EQ(peak_row_->default_value, 600.0f);
}

TEST_F(GameWiring, DisplayWithoutAnswerGivesAThousandNits) {
  game::WatchDisplayPeak();
  InitSwapchain(0.0f, false);
  EXPECT_TRUE(peak_row_->can_reset);
  EXPECT_EQ(peak_row_->default_value, 1000.0f);
  EXPECT_FALSE(game::CurrentDisplayStatus().peak_reported);  // the status line says "not reported"
}

// The status line's record: the colour space of the swap chain last created or
// presented (the game may switch to HDR10 after creating it), and the peak of
// the first swap chain's display, the one the reset target came from.
TEST_F(GameWiring, StatusLineFollowsTheColourSpaceOfEachSwapChainAndTheFirstDisplayPeak) {
  game::WatchDisplayPeak();
  EXPECT_FALSE(game::CurrentDisplayStatus().swapchain_seen);
  EXPECT_FALSE(game::CurrentDisplayStatus().peak_reported);

  InitSwapchain(799.6f, true, host::color_space::srgb_nonlinear);
  game::DisplayStatus status = game::CurrentDisplayStatus();
  EXPECT_TRUE(status.swapchain_seen);
  EXPECT_EQ(status.colour_space, host::color_space::srgb_nonlinear);
  EXPECT_TRUE(status.peak_reported);
  EXPECT_EQ(status.peak_nits, 799.6f);

  Present(host::color_space::hdr10_st2084);
  EXPECT_EQ(game::CurrentDisplayStatus().colour_space, host::color_space::hdr10_st2084);
  InitSwapchain(400.0f, true, host::color_space::extended_srgb_linear);  // a resize, another display
  status = game::CurrentDisplayStatus();
  EXPECT_EQ(status.colour_space, host::color_space::extended_srgb_linear);
  EXPECT_EQ(status.peak_nits, 799.6f);
  EXPECT_EQ(peak_row_->default_value, 800.0f);

  game::StopWatchingDisplayPeak();
  Present(host::color_space::srgb_nonlinear);  // no handler any more
  EXPECT_EQ(game::CurrentDisplayStatus().colour_space, host::color_space::extended_srgb_linear);
}

}  // namespace
