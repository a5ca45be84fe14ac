// The road of a frame through the add-on as the host loads it (entry point,
// start-up wiring, settings, mods::shader and the utilities), with a
// replacement table that carries programs: the build on this machine embeds
// none (no DXC), so the table is swapped for one whose programs are test bytes
// before the add-on loads. Checks every step of the frame, the overlay's edits
// reaching the pushed values, the night-black notice, and that nothing is left
// in the shared maps once the game has destroyed its objects.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binding/host_binding.hpp"
#include "game/display_peak.hpp"
#include "game/replacement_shaders.hpp"
#include "game/settings_table.hpp"
#include "game/shader_inject_data.hpp"
#include "mods/shader/descriptor_tables.hpp"
#include "mods/shader/shader.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/native_addon.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"
#include "utils/shader/shader.hpp"
#include "utils/settings/settings.hpp"
#include "utils/state/state.hpp"

namespace {

namespace host = vantor::host;
namespace game = vantor::game;
namespace shader = vantor::mods::shader;
namespace cmd = vantor::testhost::cmd;
using host::Event;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeCommandQueue;
using vantor::testhost::FakeDevice;
using vantor::testhost::FakeSwapchain;
using vantor::testhost::Fire;
using vantor::testhost::GameCommand;
using vantor::testhost::Origin;
using vantor::testhost::TestHost;
using Names = std::vector<std::string>;

constexpr uint32_t kBuilders[] = {0x2adf1b15, 0x30f8ce3f, 0x81902a6f, 0x9e38f91d, 0xfed0b2e8};
constexpr uint32_t kComposites[] = {0x4227b675, 0xd7e6418a};
constexpr uint32_t kOthers[] = {0x12345678, 0x0badf00d};
constexpr const char* kNightNotice =
    "Night black not updated yet: change the time of day in the game menu or reload a save to apply.";

std::vector<uint8_t> TestProgram(uint32_t hash) {
  const std::string text = "test program replacing " + std::to_string(hash);
  return {text.begin(), text.end()};
}

class Frame : public testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    game::ResetDisplayPeakForTesting();
    shader::ResetForTesting();
    vantor::utils::shader::ResetForTesting();
    vantor::utils::pipeline::ResetForTesting();
    vantor::utils::state::ResetForTesting();
    vantor::utils::command_action::ResetForTesting();
    game::appliedNightLift.store(-1.0f);
    // The table of this game with test programs in it, in the table's order.
    std::vector<game::ReplacementProgram> programs;
    for (const game::ReplacementProgram& program : game::ReplacementPrograms()) {
      programs_[program.shader_hash] = TestProgram(program.shader_hash);
      programs.push_back({program.shader_hash, program.name, shader::ProgramCode(programs_[program.shader_hash]),
                          program.colour_table_builder});
    }
    saved_table_ = std::exchange(game::replacement_shaders, game::BuildReplacementTable(programs));
    // What this test changes of the process-wide settings, put back afterwards.
    saved_block_ = game::shader_injection;
    for (const auto* row : game::Settings()) saved_rows_.push_back({row->value, row->value_as_int, row->default_value,
                                                                    row->can_reset});
    pipelines_before_ = vantor::utils::pipeline::SharedData() != nullptr
                            ? vantor::utils::pipeline::SharedData()->pipelines.size()
                            : 0;
    ASSERT_TRUE(addon_.Load());
    layouts_before_ = vantor::utils::pipeline_layout::SharedData()->layouts.size();
  }
  void TearDown() override {
    addon_.Unload();
    game::shader_injection = saved_block_;
    for (size_t i = 0; i < saved_rows_.size(); ++i) {
      auto* row = game::Settings()[i];
      row->value = saved_rows_[i].value;
      row->value_as_int = saved_rows_[i].value_as_int;
      row->default_value = saved_rows_[i].default_value;
      row->can_reset = saved_rows_[i].can_reset;
    }
    game::replacement_shaders = std::move(saved_table_);
    game::appliedNightLift.store(-1.0f);
    shader::ResetForTesting();
    game::ResetDisplayPeakForTesting();
  }

  // The game's side: a D3D12 device with a command list and swap chain, the
  // tone-map layout shared by the seven shaders and one other compute shader,
  // another layout for another pass.
  void StartGame() {
    device_ = std::make_unique<FakeDevice>(host::device_api::d3d12);
    list_ = std::make_unique<FakeCommandList>(*device_);
    queue_ = std::make_unique<FakeCommandQueue>(*device_);
    swapchain_ = std::make_unique<FakeSwapchain>(*device_, 2, host::resource_desc{});
    swapchain_->SetNative(0);  // no display behind it
    host::Device* d = device_.get();
    Fire<Event::init_device>(host_, d);
    host::CommandList* c = list_.get();
    Fire<Event::init_command_list>(host_, c);
    host::Swapchain* s = swapchain_.get();
    Fire<Event::init_swapchain>(host_, s, false);

    std::vector<host::pipeline_layout_param> tone_map = {
        host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute})};
    for (int i = 0; i < 5; ++i) tone_map.push_back(Table());
    tone_map_layout_ = vantor::testhost::GameCreatePipelineLayout(host_, *device_, tone_map);
    other_layout_ = vantor::testhost::GameCreatePipelineLayout(
        host_, *device_, {host::pipeline_layout_param(host::constant_range{0, 2, 0, 52, host::shader_stage::compute}),
                          Table()});
    for (uint32_t hash : kBuilders) Pipeline(hash, tone_map_layout_);
    for (uint32_t hash : kComposites) Pipeline(hash, tone_map_layout_);
    Pipeline(kOthers[0], tone_map_layout_);
    Pipeline(kOthers[1], other_layout_);
    // A pipeline the add-on never saw (made before it loaded): untracked.
    codes_[kUntracked] = vantor::testhost::ShaderCodeWithCrc(kUntracked);
    host::shader_desc desc;
    desc.code = codes_[kUntracked].data();
    desc.code_size = codes_[kUntracked].size();
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    ASSERT_TRUE(device_->create_pipeline(other_layout_, 1, &subobject, &untracked_));
  }
  void EndGame() {
    device_->destroy_pipeline(untracked_);
    for (const auto& [hash, pipeline] : pipelines_) vantor::testhost::GameDestroyPipeline(host_, *device_, pipeline);
    pipelines_.clear();
    vantor::testhost::GameDestroyPipelineLayout(host_, *device_, tone_map_layout_);
    vantor::testhost::GameDestroyPipelineLayout(host_, *device_, other_layout_);
    host::Swapchain* s = swapchain_.get();
    Fire<Event::destroy_swapchain>(host_, s, false);
    host::CommandList* c = list_.get();
    Fire<Event::destroy_command_list>(host_, c);
    host::Device* d = device_.get();
    Fire<Event::destroy_device>(host_, d);
  }

  bool Dispatch(uint32_t hash) { return Dispatch(pipelines_.at(hash)); }
  // Binds as the Direct3D 12 host reports SetPipelineState: for all stages.
  bool Dispatch(host::pipeline pipeline) {
    GameCommand<Event::bind_pipeline>(host_, *list_, host::pipeline_stage::all, pipeline);
    return GameCommand<Event::dispatch>(host_, *list_, 8u, 8u, 1u);
  }
  void Present() {
    host::CommandQueue* q = queue_.get();
    host::Swapchain* s = swapchain_.get();
    Fire<Event::present>(host_, q, s, static_cast<const host::rect*>(nullptr), static_cast<const host::rect*>(nullptr),
                         0u, static_cast<const host::rect*>(nullptr));
    swapchain_->Advance();
  }
  Names Trace() const {
    Names out;
    for (size_t i = 0; i < list_->Commands().size(); ++i) {
      out.push_back(std::string(vantor::testhost::CommandName(list_->Commands()[i])) +
                    (list_->OriginOf(i) == Origin::game ? ":game" : ":addon"));
    }
    return out;
  }
  std::vector<uint32_t> Block() const {
    std::vector<uint32_t> bits(19);
    std::memcpy(bits.data(), &game::shader_injection, 76);
    return bits;
  }
  bool NoticeDrawn() {
    host_.imgui_recorder().DrawFrame(host_);
    for (const auto& text : host_.imgui_recorder().Texts())
      if (text.find(kNightNotice) != std::string::npos) return true;
    return false;
  }
  const std::vector<uint8_t>& CreatedCode(uint32_t hash) const {
    return device_->FindPipeline(pipelines_.at(hash))->Shader(host::pipeline_subobject_type::compute_shader)->code;
  }

  struct SavedRow {
    float value;
    int32_t value_as_int;
    float default_value;
    bool can_reset;
  };
  TestHost host_;
  vantor::testhost::NativeAddon addon_;
  shader::ReplacementTable saved_table_;
  game::ShaderInjectData saved_block_{};
  std::vector<SavedRow> saved_rows_;
  size_t pipelines_before_ = 0;
  size_t layouts_before_ = 0;
  std::map<uint32_t, std::vector<uint8_t>> programs_;
  std::map<uint32_t, std::vector<uint8_t>> codes_;
  std::unique_ptr<FakeDevice> device_;
  std::unique_ptr<FakeCommandList> list_;
  std::unique_ptr<FakeCommandQueue> queue_;
  std::unique_ptr<FakeSwapchain> swapchain_;
  host::pipeline_layout tone_map_layout_;
  host::pipeline_layout other_layout_;
  std::map<uint32_t, host::pipeline> pipelines_;
  host::pipeline untracked_;
  static constexpr uint32_t kUntracked = 0x5eed5eed;

 private:
  host::pipeline_layout_param Table() {
    return host::pipeline_layout_param(host::pipeline_layout_param_type::descriptor_table, 1, &range_);
  }
  void Pipeline(uint32_t hash, host::pipeline_layout layout) {
    codes_[hash] = vantor::testhost::ShaderCodeWithCrc(hash);
    host::shader_desc desc;
    desc.code = codes_[hash].data();
    desc.code_size = codes_[hash].size();
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    pipelines_[hash] = vantor::testhost::GameCreatePipeline(host_, *device_, layout, {subobject});
  }
  host::descriptor_range range_{0, 0, 0, 1, host::shader_stage::all, 1, host::descriptor_type::texture_shader_resource_view};
};

TEST_F(Frame, TheRoadOfAFrame) {
  const auto lines = host_.LogLines();
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("mods::shader(Attached Custom Shaders: 7 from "), 1);
  EXPECT_EQ(count("mods::shader(Attached Injections: 19 at "), 1);
  StartGame();

  // 1. The tone-map layout gains the slot; the other layout does not.
  const auto* tone_map = device_->FindPipelineLayout(tone_map_layout_);
  ASSERT_EQ(tone_map->params.size(), 7u);
  EXPECT_EQ(tone_map->params[6].push_constants.count, 19u);
  EXPECT_EQ(device_->FindPipelineLayout(other_layout_)->params.size(), 2u);

  // 2. The composites carry their programs from creation; the builders keep
  // the game's code and get a second pipeline with theirs.
  for (uint32_t hash : kComposites) EXPECT_EQ(CreatedCode(hash), programs_[hash]);
  for (uint32_t hash : kBuilders) {
    EXPECT_EQ(CreatedCode(hash), codes_[hash]);
    const auto* details = vantor::utils::pipeline::GetShaderDetails(pipelines_.at(hash));
    ASSERT_NE(details, nullptr);
    ASSERT_NE(details->replacement_pipeline, host::pipeline{});
    const auto* replacement = device_->FindPipeline(details->replacement_pipeline);
    EXPECT_EQ(replacement->Shader(host::pipeline_subobject_type::compute_shader)->code, programs_[hash]);
    EXPECT_EQ(replacement->layout, tone_map_layout_);
  }
  for (uint32_t hash : kOthers) EXPECT_EQ(CreatedCode(hash), codes_[hash]);

  // 3-5. Frames: a colour-table build now and then, the composites each frame.
  EXPECT_FALSE(NoticeDrawn());
  for (int frame = 0; frame < 3; ++frame) {
    list_->ClearCommands();
    EXPECT_FALSE(Dispatch(kBuilders[frame]));  // recorded by the interception, after its push and bind
    EXPECT_TRUE(Dispatch(untracked_));         // the game's own pass right after: untouched
    EXPECT_TRUE(Dispatch(kComposites[frame % 2]));
    EXPECT_TRUE(Dispatch(kOthers[0]));
    EXPECT_TRUE(Dispatch(kOthers[1]));
    Present();
    EXPECT_EQ(Trace(), (Names{"bind_pipeline:game", "push_constants:addon", "bind_pipeline:addon", "dispatch:addon",
                              "bind_pipeline:addon", "bind_pipeline:game", "dispatch:game", "bind_pipeline:game",
                              "push_constants:addon", "dispatch:game", "bind_pipeline:game", "dispatch:game",
                              "bind_pipeline:game", "dispatch:game"}));
    // The builder's dispatch ran with the replacement, then the game's
    // builder was bound again for what follows.
    const auto binds = list_->CommandsOf<cmd::BindPipeline>();
    EXPECT_EQ(binds.at(2).pipeline, pipelines_.at(kBuilders[frame]));
    EXPECT_EQ(binds.at(2).stages, host::pipeline_stage::all);
    EXPECT_EQ(binds.at(3).pipeline, untracked_);
    for (const auto& push : list_->CommandsOf<cmd::PushConstants>()) {
      EXPECT_EQ(push.layout, tone_map_layout_);
      EXPECT_EQ(push.layout_param, 6u);
      EXPECT_EQ(push.stages, host::shader_stage::compute);
      EXPECT_EQ(push.values, Block());
    }
  }
  EXPECT_EQ(game::appliedNightLift.load(), 0.5f);  // Vanilla+, Night Black Fix 50
  EXPECT_FALSE(NoticeDrawn());

  // 6. An edit in the overlay reaches the next dispatch.
  host_.imgui_recorder().MoveSlider("UI Brightness", 250.0f);
  host_.imgui_recorder().DrawFrame(host_);
  EXPECT_TRUE(host_.imgui_recorder().unmatched_actions().empty());
  list_->ClearCommands();
  Dispatch(kComposites[0]);
  float ui = 0.0f;
  std::memcpy(&ui, &list_->CommandsOf<cmd::PushConstants>().at(0).values.at(2), 4);
  EXPECT_EQ(ui, 250.0f);

  // The notice: a new strength shows it until the next build bakes it in.
  host_.imgui_recorder().MoveSlider("Night Black Fix", 80.0f);
  EXPECT_TRUE(NoticeDrawn());
  Dispatch(kBuilders[4]);
  EXPECT_FALSE(NoticeDrawn());
  EXPECT_FLOAT_EQ(game::appliedNightLift.load(), 0.8f);

  // Vanilla: the Vanilla+ settings stay visible but cannot be edited.
  vantor::utils::settings::SetValuesByKey({{"ToneMapTypeV2", 0.0f}});
  host_.imgui_recorder().DrawFrame(host_);
  const auto peak = host_.imgui_recorder().Find("SliderFloat", "Peak Brightness");
  ASSERT_TRUE(peak.has_value());
  EXPECT_TRUE(peak->disabled);
  for (const auto& call : host_.imgui_recorder().calls()) EXPECT_NE(call.label, "Settings Mode") << call.text;

  std::vector<host::pipeline> replacements;
  for (uint32_t hash : kBuilders) {
    replacements.push_back(vantor::utils::pipeline::GetShaderDetails(pipelines_.at(hash))->replacement_pipeline);
  }
  const auto game_pipelines = pipelines_;
  EndGame();
  // Nothing of the destroyed objects is left in the shared maps.
  const auto* pipelines = vantor::utils::pipeline::SharedData();
  const auto* actions = vantor::utils::command_action::SharedData();
  for (const auto& [hash, pipeline] : game_pipelines) {
    EXPECT_FALSE(pipelines->pipelines.Contains(pipeline.handle));
    EXPECT_FALSE(actions->per_pipeline.Contains(pipeline.handle));
  }
  EXPECT_EQ(pipelines->pipelines.size(), pipelines_before_);
  EXPECT_EQ(vantor::utils::pipeline_layout::SharedData()->layouts.size(), layouts_before_);
  EXPECT_FALSE(vantor::utils::pipeline_layout::SharedData()->layouts.Contains(tone_map_layout_.handle));
  EXPECT_TRUE(shader::descriptor_tables::SharedData()->cache.empty());
  const auto* replacement_maps = vantor::utils::shader::SharedData();
  replacement_maps->compile_time.ForEach([&](const auto& key, const auto&) {
    EXPECT_NE(key.device, device_.get()) << "compile-time entry of a destroyed device";
  });
  replacement_maps->runtime.ForEach([&](const auto& key, const auto&) {
    EXPECT_NE(key.device, device_.get()) << "runtime entry of a destroyed device";
  });
  for (host::pipeline replacement : replacements) EXPECT_TRUE(device_->FindPipeline(replacement)->destroyed);
  EXPECT_EQ(device_->PrivateDataCount(), 0u);
  EXPECT_EQ(list_->PrivateDataCount(), 0u);
  for (const auto& pipeline : device_->LivePipelines()) {
    ADD_FAILURE() << "pipeline left alive: " << pipeline.handle;
  }

  addon_.Unload();
  EXPECT_TRUE(host_.handlers().empty());
  EXPECT_TRUE(host_.overlays().empty());
}

// Settings that change several fields under one hold of their lock reach the
// render threads as one whole: a push recorded in the middle of the change (a
// render thread takes no settings lock) carries the block of before, every
// field of it; the next push carries the whole change.
TEST_F(Frame, APushDuringASettingsChangeCarriesTheWholeBlockOfBefore) {
  StartGame();
  vantor::utils::settings::Setting* ui_row = vantor::utils::settings::FindSetting("ToneMapUINits");
  ASSERT_NE(ui_row, nullptr);
  const std::vector<uint32_t> before = Block();
  auto pushed = [&] {
    list_->ClearCommands();
    Dispatch(kComposites[0]);
    return list_->CommandsOf<cmd::PushConstants>().at(0).values;
  };
  // UI Brightness is parsed after Peak Brightness has been written: a dispatch
  // is recorded right then.
  std::vector<uint32_t> during;
  const auto parse = ui_row->parse;
  ui_row->parse = [&](float value) {
    during = pushed();
    return parse(value);
  };
  vantor::utils::settings::SetValuesByKey({{"ToneMapPeakNits", 700.0f}, {"ToneMapUINits", 300.0f}});
  ui_row->parse = parse;
  EXPECT_EQ(during, before);

  const std::vector<uint32_t> after = pushed();
  EXPECT_EQ(after, Block());
  float peak = 0.0f, ui = 0.0f;
  std::memcpy(&peak, &after.at(0), 4);
  std::memcpy(&ui, &after.at(2), 4);
  EXPECT_EQ(peak, 700.0f);
  EXPECT_EQ(ui, 300.0f);
  EndGame();
}

// The device goes while its pipelines are alive (their destroy events never
// come): what hangs on them goes with it, and the shared maps are left as
// they were before the game started.
TEST_F(Frame, DeviceDestroyedWithItsPipelinesAlive) {
  StartGame();
  list_->ClearCommands();
  EXPECT_FALSE(Dispatch(kBuilders[0]));
  EXPECT_TRUE(Dispatch(kComposites[0]));
  std::vector<host::pipeline> replacements;
  for (uint32_t hash : kBuilders) {
    replacements.push_back(vantor::utils::pipeline::GetShaderDetails(pipelines_.at(hash))->replacement_pipeline);
  }
  const auto* actions = vantor::utils::command_action::SharedData();
  ASSERT_TRUE(actions->per_pipeline.Contains(pipelines_.at(kBuilders[0]).handle));

  device_->destroy_pipeline(untracked_);
  vantor::testhost::GameDestroyPipelineLayout(host_, *device_, tone_map_layout_);
  vantor::testhost::GameDestroyPipelineLayout(host_, *device_, other_layout_);
  host::Swapchain* s = swapchain_.get();
  Fire<Event::destroy_swapchain>(host_, s, false);
  host::CommandList* c = list_.get();
  Fire<Event::destroy_command_list>(host_, c);
  host::Device* d = device_.get();
  Fire<Event::destroy_device>(host_, d);

  const auto* pipelines = vantor::utils::pipeline::SharedData();
  EXPECT_EQ(pipelines->pipelines.size(), pipelines_before_);
  for (const auto& [hash, pipeline] : pipelines_) {
    EXPECT_FALSE(pipelines->pipelines.Contains(pipeline.handle));
    EXPECT_FALSE(actions->per_pipeline.Contains(pipeline.handle)) << std::hex << hash;
  }
  EXPECT_EQ(vantor::utils::pipeline_layout::SharedData()->layouts.size(), layouts_before_);
  for (host::pipeline replacement : replacements) EXPECT_TRUE(device_->FindPipeline(replacement)->destroyed);
  const auto* replacement_maps = vantor::utils::shader::SharedData();
  replacement_maps->compile_time.ForEach([&](const auto& key, const auto&) { EXPECT_NE(key.device, d); });
  replacement_maps->runtime.ForEach([&](const auto& key, const auto&) { EXPECT_NE(key.device, d); });
  EXPECT_TRUE(shader::descriptor_tables::SharedData()->cache.empty());
  EXPECT_EQ(device_->PrivateDataCount(), 0u);
  pipelines_.clear();
}

}  // namespace
