// The road of a frame through the real vantor-halcyon2.addon64 under Wine: this
// executable plays ReShade (its exports) and the game (a D3D12 device, the
// tone-map layout and others, pipelines whose compute shaders carry the seven
// hashes and others that do not, several frames of colour-table builds and
// composites, presents, the overlay), then unloads the add-on; the same with
// two copies of the add-on in one process.
//
// The build carries the seven replacement programs (VANTOR_DXIL_PROGRAMS): the
// composites' pipelines are created with the embedded containers (the very
// bytes the build compiled), each builder dispatch binds a pipeline with its
// program and every matched dispatch gets the block. A build made without them
// on purpose must say so at attach, leave every pipeline and every dispatch of
// the game alone and still give the tone-map layout its slot.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/host.hpp"
#include "platform/platform.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/built_with_programs.hpp"
#include "tests/wine/wine_paths.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"

namespace {

namespace host = vantor::host;
namespace cross_addon = vantor::utils::cross_addon;
using host::Event;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeCommandQueue;
using vantor::testhost::FakeDevice;
using vantor::testhost::FakeSwapchain;
using vantor::testhost::Fire;
using vantor::testhost::GameCommand;
using vantor::testhost::Origin;
using vantor::testhost::ShaderCodeWithCrc;
using vantor::testhost::TestHost;

constexpr uint32_t kBuilders[] = {0x2adf1b15, 0x30f8ce3f, 0x81902a6f, 0x9e38f91d, 0xfed0b2e8};
constexpr uint32_t kComposites[] = {0x4227b675, 0xd7e6418a};
constexpr uint32_t kOthers[] = {0x12345678, 0x0badf00d};
constexpr const char* kNightNotice =
    "Night black not updated yet: change the time of day in the game menu or reload a save to apply.";

using vantor::wine_tests::AddonPath;

using vantor::wine_tests::kBuiltWithPrograms;

// The program the build compiled for a game shader, as a file of the build.
std::vector<uint8_t> BuiltProgram(uint32_t hash) {
  static const std::map<uint32_t, const char*> kNames = {
      {0x2adf1b15, "LookupBuild3"}, {0x30f8ce3f, "LookupBuild2"}, {0x81902a6f, "LookupBuild4"},
      {0x9e38f91d, "LookupBuild1"}, {0xfed0b2e8, "LookupBuild0"}, {0x4227b675, "CompositeBlur"},
      {0xd7e6418a, "CompositeLens"}};
  const char* dir = std::getenv("VANTOR_DXIL_DIR");
  if (dir == nullptr) return {};
  std::ifstream file(std::string(dir) + "/" + kNames.at(hash) + ".dxil", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

size_t CountLinesStartingWith(const TestHost& host, const std::string& prefix) {
  size_t n = 0;
  for (const auto& line : host.LogLines()) n += StartsWith(line, prefix) ? 1 : 0;
  return n;
}

// A shared block of the add-on family, opened the way a second add-on would
// (without joining). The mapping is closed again at destruction, so that the
// family's objects end with the last add-on, as in a host's process.
template <class Block>
class SharedView {
 public:
  explicit SharedView(const host::Guid& id) : kind_(cross_addon::KindOf<Block>(id)), object_(&kind_) {
    if (cross_addon::Open(object_)) block_ = object_.Data<Block>();
  }
  ~SharedView() {
    vantor::platform::NamedMapping mapping;
    mapping.handle = object_.mapping;
    mapping.view = object_.view_base;
    vantor::platform::CloseNamedMapping(mapping);
  }
  SharedView(const SharedView&) = delete;
  SharedView& operator=(const SharedView&) = delete;
  Block* operator->() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }

 private:
  cross_addon::SharedObjectKind kind_;
  cross_addon::CrossAddonObject object_;
  Block* block_ = nullptr;
};

// The game's side of one device.
class Game {
 public:
  explicit Game(TestHost& host) : host_(host), device_(host::device_api::d3d12), queue_(device_), list_(device_) {
    host::Device* d = &device_;
    Fire<Event::init_device>(host_, d);
    host::CommandList* c = &list_;
    Fire<Event::init_command_list>(host_, c);
    swapchain_ = std::make_unique<FakeSwapchain>(device_, 2, host::resource_desc{});
    swapchain_->SetNative(0);  // no DXGI behind it: the display peak stays unknown
    host::Swapchain* s = swapchain_.get();
    Fire<Event::init_swapchain>(host_, s, false);

    // The seven shaders share the tone-map root signature with other compute
    // shaders of the game; other passes have layouts of their own.
    tone_map_layout_ = vantor::testhost::GameCreatePipelineLayout(host_, device_, ToneMapParams());
    other_layout_ = vantor::testhost::GameCreatePipelineLayout(
        host_, device_, {host::pipeline_layout_param(host::constant_range{0, 2, 0, 52, host::shader_stage::compute}),
                         Table(), Table()});
    for (uint32_t hash : kBuilders) Pipeline(hash, tone_map_layout_);
    for (uint32_t hash : kComposites) Pipeline(hash, tone_map_layout_);
    Pipeline(kOthers[0], tone_map_layout_);
    Pipeline(kOthers[1], other_layout_);
  }

  ~Game() {
    for (const auto& [hash, pipeline] : pipelines_) vantor::testhost::GameDestroyPipeline(host_, device_, pipeline);
    vantor::testhost::GameDestroyPipelineLayout(host_, device_, tone_map_layout_);
    vantor::testhost::GameDestroyPipelineLayout(host_, device_, other_layout_);
    host::Swapchain* s = swapchain_.get();
    Fire<Event::destroy_swapchain>(host_, s, false);
    host::CommandList* c = &list_;
    Fire<Event::destroy_command_list>(host_, c);
    host::Device* d = &device_;
    Fire<Event::destroy_device>(host_, d);
  }

  // Binds the pipeline of `hash` and dispatches it; false when an add-on
  // skipped the game's dispatch (and recorded it itself).
  bool Dispatch(uint32_t hash) {
    GameCommand<Event::bind_pipeline>(host_, list_, host::pipeline_stage::compute_shader, PipelineOf(hash));
    return GameCommand<Event::dispatch>(host_, list_, 8u, 8u, 1u);
  }
  void Present() {
    host::CommandQueue* q = &queue_;
    host::Swapchain* s = swapchain_.get();
    Fire<Event::present>(host_, q, s, static_cast<const host::rect*>(nullptr), static_cast<const host::rect*>(nullptr),
                         0u, static_cast<const host::rect*>(nullptr));
    swapchain_->Advance();
  }

  host::pipeline PipelineOf(uint32_t hash) const {
    for (const auto& [h, p] : pipelines_)
      if (h == hash) return p;
    return {};
  }
  const std::vector<uint8_t>& CodeOf(uint32_t hash) { return codes_.at(hash); }
  FakeDevice& device() { return device_; }
  FakeCommandList& list() { return list_; }
  host::pipeline_layout tone_map_layout() const { return tone_map_layout_; }
  host::pipeline_layout other_layout() const { return other_layout_; }

 private:
  host::pipeline_layout_param Table() {
    return host::pipeline_layout_param(host::pipeline_layout_param_type::descriptor_table, 1, &range_);
  }
  std::vector<host::pipeline_layout_param> ToneMapParams() {
    std::vector<host::pipeline_layout_param> params = {
        host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute})};
    for (int i = 0; i < 5; ++i) params.push_back(Table());
    return params;
  }
  void Pipeline(uint32_t hash, host::pipeline_layout layout) {
    codes_[hash] = ShaderCodeWithCrc(hash);
    const std::vector<uint8_t>& code = codes_[hash];
    host::shader_desc desc;
    desc.code = code.data();
    desc.code_size = code.size();
    host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    pipelines_.emplace_back(hash, vantor::testhost::GameCreatePipeline(host_, device_, layout, {subobject}));
  }

  TestHost& host_;
  FakeDevice device_;
  FakeCommandQueue queue_;
  FakeCommandList list_;
  std::unique_ptr<FakeSwapchain> swapchain_;
  host::descriptor_range range_{0, 0, 0, 1, host::shader_stage::all, 1, host::descriptor_type::texture_shader_resource_view};
  host::pipeline_layout tone_map_layout_;
  host::pipeline_layout other_layout_;
  std::vector<std::pair<uint32_t, host::pipeline>> pipelines_;
  std::map<uint32_t, std::vector<uint8_t>> codes_;
};

// Whether this build carries the replacement programs: the add-on says at
// attach how many custom shaders it attached.
bool HasPrograms(const TestHost& host) {
  return CountLinesStartingWith(host, "mods::shader(Attached Custom Shaders: 7 from ") > 0;
}

// The values pushed by the add-on before each dispatch of `list`, in order.
std::vector<vantor::testhost::cmd::PushConstants> AddonPushes(const FakeCommandList& list) {
  std::vector<vantor::testhost::cmd::PushConstants> pushes;
  for (size_t i = 0; i < list.Commands().size(); ++i) {
    if (list.OriginOf(i) != Origin::addon) continue;
    if (const auto* push = std::get_if<vantor::testhost::cmd::PushConstants>(&list.Commands()[i])) pushes.push_back(*push);
  }
  return pushes;
}

float PushedField(const vantor::testhost::cmd::PushConstants& push, size_t field) {
  float value = 0.0f;
  std::memcpy(&value, &push.values.at(field), 4);
  return value;
}

bool NoticeDrawn(TestHost& host) {
  host.imgui_recorder().DrawFrame(host);
  for (const auto& text : host.imgui_recorder().Texts())
    if (text.find(kNightNotice) != std::string::npos) return true;
  return false;
}

TEST(WineFrame, OneAddonThroughSeveralFrames) {
  TestHost host;
  HMODULE module = ::LoadLibraryW(AddonPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  const bool programs = HasPrograms(host);
  ASSERT_EQ(programs, kBuiltWithPrograms) << "the attach log does not say \"Attached Custom Shaders: 7\"";
  // The shader subsystem hooks dispatches only when it has programs to put in.
  EXPECT_EQ(host.Handlers(static_cast<uint32_t>(Event::dispatch)).empty(), !programs);
  EXPECT_TRUE(host.HasLogLine("mods::shader attached."));
  EXPECT_EQ(CountLinesStartingWith(host, "mods::shader(Attached Custom Shaders: "), 1u);
  EXPECT_EQ(CountLinesStartingWith(host, "mods::shader(Attached Injections: 19 at "), 1u);
  if (!programs) {
    EXPECT_TRUE(host.HasLogLine("addon::AttachGameWiring(built without replacement programs "
                                "(VANTOR_DXIL_PROGRAMS=OFF): the game's shaders stay unchanged)"));
    EXPECT_EQ(CountLinesStartingWith(host, "mods::shader(Attached Custom Shaders: 0 from "), 1u);
  }

  {
    Game game(host);
    // The tone-map layout has its slot for the block; another layout is left
    // as the game made it.
    const auto* tone_map = game.device().FindPipelineLayout(game.tone_map_layout());
    ASSERT_EQ(tone_map->params.size(), 7u);
    EXPECT_EQ(tone_map->params[6].push_constants.dx_register_index, 13u);
    EXPECT_EQ(tone_map->params[6].push_constants.dx_register_space, 50u);
    EXPECT_EQ(tone_map->params[6].push_constants.count, 19u);
    EXPECT_EQ(game.device().FindPipelineLayout(game.other_layout())->params.size(), 3u);

    // The composites carry the embedded programs, or (without them) nothing
    // in any pipeline changed.
    for (uint32_t hash : kComposites) {
      const auto* shader = game.device().FindPipeline(game.PipelineOf(hash))->Shader(
          host::pipeline_subobject_type::compute_shader);
      ASSERT_NE(shader, nullptr);
      EXPECT_EQ(shader->code, programs ? BuiltProgram(hash) : game.CodeOf(hash)) << std::hex << hash;
    }
    for (uint32_t hash : kOthers) {
      EXPECT_EQ(game.device().FindPipeline(game.PipelineOf(hash))
                    ->Shader(host::pipeline_subobject_type::compute_shader)
                    ->code,
                game.CodeOf(hash));
    }
    EXPECT_FALSE(NoticeDrawn(host));  // no colour table built yet

    for (int frame = 0; frame < 3; ++frame) {
      game.list().ClearCommands();
      for (uint32_t hash : {kBuilders[frame], kComposites[0], kOthers[0], kComposites[1], kOthers[1]}) {
        game.Dispatch(hash);
      }
      game.Present();
      const auto pushes = AddonPushes(game.list());
      if (!programs) {
        EXPECT_TRUE(pushes.empty());
        // Every command the list holds is the game's own.
        for (size_t i = 0; i < game.list().Commands().size(); ++i) EXPECT_EQ(game.list().OriginOf(i), Origin::game);
        continue;
      }
      // One push of the 19 values before each of the three matched dispatches.
      ASSERT_EQ(pushes.size(), 3u);
      for (const auto& push : pushes) {
        EXPECT_EQ(push.count, 19u);
        EXPECT_EQ(push.stages, host::shader_stage::compute);
      }
      // The builder's dispatch runs on a pipeline the add-on made with the
      // builder's program, bound by the add-on right before it, and the
      // game's builder is bound again right after it; the composites already
      // carry theirs and get no bind.
      std::vector<host::pipeline> bound;
      for (size_t i = 0; i < game.list().Commands().size(); ++i) {
        const auto* bind = std::get_if<vantor::testhost::cmd::BindPipeline>(&game.list().Commands()[i]);
        if (bind == nullptr || game.list().OriginOf(i) != Origin::addon) continue;
        if (!bound.empty() && bound.back() != game.PipelineOf(kBuilders[frame])) {
          EXPECT_EQ(bind->pipeline, game.PipelineOf(kBuilders[frame]));  // the game's, again
          EXPECT_TRUE(std::holds_alternative<vantor::testhost::cmd::Dispatch>(game.list().Commands()[i - 1]));
          bound.push_back(bind->pipeline);
          continue;
        }
        bound.push_back(bind->pipeline);
        ASSERT_LT(i + 1, game.list().Commands().size());
        EXPECT_TRUE(std::holds_alternative<vantor::testhost::cmd::Dispatch>(game.list().Commands()[i + 1]));
      }
      ASSERT_EQ(bound.size(), 2u) << "frame " << frame;
      const auto* replacement = game.device().FindPipeline(bound[0]);
      ASSERT_NE(replacement, nullptr);
      ASSERT_NE(replacement->Shader(host::pipeline_subobject_type::compute_shader), nullptr);
      EXPECT_EQ(replacement->Shader(host::pipeline_subobject_type::compute_shader)->code, BuiltProgram(kBuilders[frame]))
          << std::hex << kBuilders[frame];
    }

    // An edit in the overlay reaches the next dispatch's pushed values.
    host.imgui_recorder().MoveSlider("UI Brightness", 250.0f);
    host.imgui_recorder().DrawFrame(host);
    EXPECT_TRUE(host.imgui_recorder().unmatched_actions().empty());
    game.list().ClearCommands();
    game.Dispatch(kComposites[0]);
    if (programs) {
      const auto pushes = AddonPushes(game.list());
      ASSERT_EQ(pushes.size(), 1u);
      EXPECT_EQ(PushedField(pushes[0], 2), 250.0f);
    } else {
      EXPECT_TRUE(AddonPushes(game.list()).empty());
    }

    // The night-black notice: shown once a build baked another strength than
    // the slider's, gone after the next build.
    host.imgui_recorder().MoveSlider("Night Black Fix", 80.0f);
    EXPECT_EQ(NoticeDrawn(host), programs);
    game.Dispatch(kBuilders[3]);
    EXPECT_FALSE(NoticeDrawn(host));
  }

  ASSERT_TRUE(::FreeLibrary(module));
  EXPECT_TRUE(host.handlers().empty());
  EXPECT_TRUE(host.overlays().empty());
  EXPECT_TRUE(host.registrations().empty());
}

TEST(WineFrame, TwoCopiesShareTheUtilitiesAndInjectOnce) {
  const std::filesystem::path original(AddonPath());
  const std::filesystem::path copy = std::filesystem::temp_directory_path() / "vantor-halcyon2-copy.addon64";
  std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);

  TestHost host;
  HMODULE first = ::LoadLibraryW(original.wstring().c_str());
  ASSERT_NE(first, nullptr);
  const size_t handlers_one = host.handlers().size();
  HMODULE second = ::LoadLibraryW(copy.wstring().c_str());
  ASSERT_NE(second, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  EXPECT_EQ(host.registrations().size(), 2u);
  EXPECT_EQ(host.overlays().size(), 2u);
  // The utilities' handlers stay with the leader; each copy adds only the
  // handlers it registers directly (entry wiring, mods::shader, utils::shader's init_device).
  const size_t handlers_two = host.handlers().size();
  EXPECT_LT(handlers_two, 2 * handlers_one);
  // init_pipeline: PipelineUtil's and utils::shader's (which creates the
  // replacement once the record is stored), both the leader's only.
  EXPECT_EQ(host.Handlers(static_cast<uint32_t>(Event::init_pipeline)).size(), 2u);

  // The shared maps as the game finds them (other tests of this process may
  // have left records of their own objects).
  auto views = std::make_unique<std::tuple<SharedView<vantor::utils::pipeline::PipelineSharedData>,
                                           SharedView<vantor::utils::pipeline_layout::PipelineLayoutSharedData>,
                                           SharedView<vantor::utils::command_action::CommandActionSharedData>>>(
      cross_addon::ids::kPipelineUtil, cross_addon::ids::kPipelineLayoutUtil, cross_addon::ids::kCommandAction);
  auto& [pipelines, layouts, actions] = *views;
  ASSERT_TRUE(pipelines);
  ASSERT_TRUE(layouts);
  ASSERT_TRUE(actions);
  const size_t pipelines_before = pipelines->pipelines.size();
  const size_t layouts_before = layouts->layouts.size();
  const size_t matches_before = actions->per_pipeline.size();
  std::vector<uint64_t> game_objects;

  {
    Game game(host);
    for (uint32_t hash : kComposites) game_objects.push_back(game.PipelineOf(hash).handle);
    game_objects.push_back(game.tone_map_layout().handle);
    // Both copies see the tone-map layout; it gets one slot, recorded once.
    const auto* tone_map = game.device().FindPipelineLayout(game.tone_map_layout());
    ASSERT_EQ(tone_map->params.size(), 7u);
    EXPECT_EQ(CountLinesStartingWith(host, "mods::shader::OnCreatePipelineLayout(will insert cbuffer 13"), 1u);
    game.list().ClearCommands();
    game.Dispatch(kComposites[0]);
    const auto pushes = AddonPushes(game.list());
    if (HasPrograms(host)) {
      EXPECT_FALSE(pushes.empty());
      for (const auto& push : pushes) EXPECT_EQ(push.layout_param, 6u);
    } else {
      EXPECT_TRUE(pushes.empty());
    }
  }

  // The first copy leaves: the second takes the lead and keeps the utilities running.
  ASSERT_TRUE(::FreeLibrary(first));
  EXPECT_EQ(host.Handlers(static_cast<uint32_t>(Event::init_pipeline)).size(), 2u);
  EXPECT_EQ(host.registrations().size(), 1u);
  {
    Game game(host);
    EXPECT_EQ(game.device().FindPipelineLayout(game.tone_map_layout())->params.size(), 7u);
    for (uint32_t hash : kBuilders) game_objects.push_back(game.PipelineOf(hash).handle);
    EXPECT_GT(pipelines->pipelines.size(), pipelines_before);  // the maps are the ones the add-on fills
  }

  // Nothing the game destroyed is left in the shared maps.
  EXPECT_EQ(pipelines->pipelines.size(), pipelines_before);
  EXPECT_EQ(layouts->layouts.size(), layouts_before);
  EXPECT_EQ(actions->per_pipeline.size(), matches_before);
  for (uint64_t handle : game_objects) {
    EXPECT_FALSE(pipelines->pipelines.Contains(handle));
    EXPECT_FALSE(layouts->layouts.Contains(handle));
    EXPECT_FALSE(actions->per_pipeline.Contains(handle));
  }

  views.reset();
  ASSERT_TRUE(::FreeLibrary(second));
  EXPECT_TRUE(host.handlers().empty());
  EXPECT_TRUE(host.overlays().empty());
  std::filesystem::remove(copy);
}

}  // namespace
