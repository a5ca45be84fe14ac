// The registry and the draw-time path of mods::shader, through the whole chain
// of utilities: attach, layout slot, pipeline creation with hashed shaders,
// command interception, the push, the replacement bind, view bindings, the
// after-call; the present hook and the mirrors of clone mode.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "mods/shader/list_tables.hpp"
#include "mods/shader/native_command_list.hpp"
#include "mods/shader/root_arguments.hpp"
#include "platform/d3d_state.hpp"
#include "mods_shader_test_support.hpp"
#include "testhost/shader_code.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/shader/shader.hpp"
#include "utils/state/state.hpp"

namespace vantor::mods_shader_test {
namespace {

using testhost::FakeCommandList;
using testhost::GameCommand;
using testhost::Origin;
using Names = std::vector<std::string>;
namespace cmd = testhost::cmd;

constexpr uint32_t kBuilder = 0x2adf1b15;
constexpr uint32_t kComposite = 0xd7e6418a;
constexpr uint32_t kOther = 0x0badf00d;

const std::vector<uint8_t>& Program(uint32_t hash) {
  static std::map<uint32_t, std::vector<uint8_t>> programs;
  auto& p = programs[hash];
  if (p.empty()) {
    const std::string text = "replacement program for " + std::to_string(hash);
    p.assign(text.begin(), text.end());
  }
  return p;
}

class DrawInjection : public ShaderModuleTest {
 protected:
  void SetUp() override {
    ShaderModuleTest::SetUp();
    vantor::utils::pipeline_layout::Attach(0);  // attach brings it back in order
    ResetUtilities();
    UseGameOptions();
  }
  // A fresh process's state of the utilities (their source tables and merged
  // flags outlive a detach, as in a process).
  static void ResetUtilities() {
    vantor::utils::shader::ResetForTesting();
    vantor::utils::pipeline::ResetForTesting();
    vantor::utils::state::ResetForTesting();
    vantor::utils::command_action::ResetForTesting();
  }
  void TearDown() override {
    Finish();
    shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
    vantor::utils::shader::ResetForTesting();
    vantor::utils::pipeline::ResetForTesting();
    vantor::utils::state::ResetForTesting();
    vantor::utils::command_action::ResetForTesting();
    ShaderModuleTest::TearDown();
  }

  shader::ReplacementShader& Entry(uint32_t hash) {
    shader::ReplacementShader record;
    record.shader_hash = hash;
    record.code = shader::ProgramCode(Program(hash));
    table_.insert(record);
    return *table_.find(hash);
  }

  // Attaches with the table, then plays the game's device, its tone-map layout
  // (every layout gets a slot here) and one compute pipeline per hash.
  void Start(bool with_block = true, host::device_api api = host::device_api::d3d12) {
    shader::Attach(1, table_, with_block ? block_.data() : nullptr, with_block ? 19u : 0u);
    device_ = std::make_unique<FakeDevice>(api);
    list_ = std::make_unique<FakeCommandList>(*device_);
    host::Device* d = device_.get();
    Fire<Event::init_device>(host_, d);
    host::CommandList* c = list_.get();
    Fire<Event::init_command_list>(host_, c);
    if (layout_params_.empty()) layout_params_ = {Constants(15, 0, 24, shader_stage::compute), SmallTable(), SmallTable()};
    layout_ = testhost::GameCreatePipelineLayout(host_, *device_, layout_params_);
    for (uint32_t hash : {kBuilder, kComposite, kOther}) {
      codes_[hash] = testhost::ShaderCodeWithCrc(hash);
      host::shader_desc desc;
      desc.code = codes_[hash].data();
      desc.code_size = codes_[hash].size();
      const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
      pipelines_[hash] = testhost::GameCreatePipeline(host_, *device_, layout_, {subobject});
    }
  }
  void Finish() {
    if (device_ == nullptr) return;
    for (const auto& [hash, pipeline] : pipelines_) testhost::GameDestroyPipeline(host_, *device_, pipeline);
    testhost::GameDestroyPipelineLayout(host_, *device_, layout_);
    host::CommandList* c = list_.get();
    Fire<Event::destroy_command_list>(host_, c);
    host::Device* d = device_.get();
    Fire<Event::destroy_device>(host_, d);
    list_.reset();
    device_.reset();
  }

  // Binds the pipeline of `hash` and dispatches; true when the game's own
  // dispatch was recorded.
  bool Dispatch(uint32_t hash) {
    list_->ClearCommands();
    GameCommand<Event::bind_pipeline>(host_, *list_, host::pipeline_stage::compute_shader, pipelines_.at(hash));
    return GameCommand<Event::dispatch>(host_, *list_, 8u, 4u, 1u);
  }
  // "name:origin" of every command of the list.
  Names Trace() const {
    Names out;
    for (size_t i = 0; i < list_->Commands().size(); ++i) {
      out.push_back(std::string(testhost::CommandName(list_->Commands()[i])) +
                    (list_->OriginOf(i) == Origin::game ? ":game" : ":addon"));
    }
    return out;
  }
  host::pipeline ReplacementOf(uint32_t hash) const {
    const auto* details = vantor::utils::pipeline::GetShaderDetails(pipelines_.at(hash));
    return details != nullptr ? details->replacement_pipeline : host::pipeline{};
  }
  const std::vector<uint8_t>& CreatedCode(uint32_t hash) const {
    return device_->FindPipeline(pipelines_.at(hash))->Shader(host::pipeline_subobject_type::compute_shader)->code;
  }
  std::vector<uint32_t> BlockBits() const {
    std::vector<uint32_t> bits(19);
    std::memcpy(bits.data(), block_.data(), 76);
    return bits;
  }

  shader::ReplacementTable table_;
  std::vector<pipeline_layout_param> layout_params_;  // empty: a tone-map-like layout of 3 parameters
  std::unique_ptr<FakeDevice> device_;
  std::unique_ptr<FakeCommandList> list_;
  host::pipeline_layout layout_;
  std::map<uint32_t, std::vector<uint8_t>> codes_;
  std::map<uint32_t, host::pipeline> pipelines_;
};

TEST_F(DrawInjection, AttachLogsAndRegistersOnce) {
  Entry(kBuilder).should_replace = [](host::CommandList*) { return true; };
  Entry(kComposite);
  Entry(0);  // stored and registered, but never an action callback
  shader::Attach(1, table_, block_.data(), 19);
  shader::Attach(1, table_, block_.data(), 19);
  EXPECT_EQ(LinesStartingWith("mods::shader attached.").size(), 1u);
  EXPECT_EQ(LinesStartingWith("mods::shader(Attached Custom Shaders: 3 from ").size(), 1u);
  EXPECT_EQ(LinesStartingWith("mods::shader(Attached Injections: 19 at " +
                              std::to_string(reinterpret_cast<uintptr_t>(block_.data())) + ")")
                .size(),
            1u);
  EXPECT_EQ(shader::AttachedShaderCount(), 3u);
  EXPECT_NE(shader::FindAttachedShader(0), nullptr);
  for (Event e : {Event::init_device, Event::destroy_device, Event::create_pipeline_layout,
                  Event::init_pipeline_layout, Event::destroy_pipeline_layout}) {
    const auto handlers = host_.Handlers(static_cast<uint32_t>(e));
    EXPECT_GE(handlers.size(), 1u) << host::EventName(e);
  }
  EXPECT_TRUE(host_.Handlers(static_cast<uint32_t>(Event::present)).empty());
  const auto* actions = vantor::utils::command_action::SharedData();
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->by_shader.Contains(kBuilder));
  EXPECT_FALSE(actions->by_shader.Contains(0));
  EXPECT_EQ(actions->shader_action_bits.load(), 31u);

  shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
  // The only add-on of the family left: the block ends with it.
  EXPECT_EQ(vantor::utils::command_action::SharedData(), nullptr);
  EXPECT_TRUE(host_.handlers().empty()) << host_.handlers().size();
}

TEST_F(DrawInjection, NullBlockOrEmptyTableAttachWithoutInjection) {
  shader::Attach(1, table_, static_cast<float*>(nullptr), 0);
  EXPECT_EQ(LinesStartingWith("mods::shader(Attached Custom Shaders: 0 from ").size(), 1u);
  EXPECT_TRUE(LinesStartingWith("mods::shader(Attached Injections").empty());
  EXPECT_TRUE(host_.Handlers(static_cast<uint32_t>(Event::create_pipeline_layout)).empty());
  EXPECT_EQ(shader::InjectionCount(), 0u);
}

// The colour-table builder of this game: the block is pushed as root
// constants, the replacement pipeline bound, and after the dispatch (which the
// interception records itself) the after_action runs.
TEST_F(DrawInjection, BuilderDispatchPushesBindsAndRunsAfterAction) {
  int after_calls = 0;
  auto& builder = Entry(kBuilder);
  builder.should_replace = [](host::CommandList*) { return true; };
  builder.after_action = [&](host::CommandList*) { ++after_calls; };
  Entry(kComposite);
  Start();

  EXPECT_EQ(CreatedCode(kBuilder), codes_[kBuilder]);  // draw-time only: the game's pipeline stays
  const host::pipeline replacement = ReplacementOf(kBuilder);
  ASSERT_NE(replacement, host::pipeline{});

  EXPECT_FALSE(Dispatch(kBuilder));
  EXPECT_EQ(Trace(), (Names{"bind_pipeline:game", "push_constants:addon", "bind_pipeline:addon", "dispatch:addon",
                            "bind_pipeline:addon"}));
  // After the dispatch the game's own pipeline is bound again, with the
  // stages the game bound it with.
  const auto binds = list_->CommandsOf<cmd::BindPipeline>();
  EXPECT_EQ(binds.at(2).pipeline, pipelines_.at(kBuilder));
  EXPECT_EQ(binds.at(2).stages, host::pipeline_stage::compute_shader);
  const auto push = list_->CommandsOf<cmd::PushConstants>().at(0);
  EXPECT_EQ(push.stages, shader_stage::compute);
  EXPECT_EQ(push.layout, layout_);
  EXPECT_EQ(push.layout_param, 3u);
  EXPECT_EQ(push.first, 0u);
  EXPECT_EQ(push.values, BlockBits());
  EXPECT_EQ(list_->CommandsOf<cmd::BindPipeline>().at(1).pipeline, replacement);
  EXPECT_EQ(after_calls, 1);

  // Changes of the block reach the next dispatch.
  block_[2] = 250.0f;
  shader::PublishBlock();
  Dispatch(kBuilder);
  EXPECT_EQ(list_->CommandsOf<cmd::PushConstants>().at(0).values, BlockBits());
  EXPECT_EQ(after_calls, 2);
}

TEST_F(DrawInjection, CompositeReplacedAtCreationGetsThePushOnly) {
  Entry(kBuilder).should_replace = [](host::CommandList*) { return true; };
  Entry(kComposite);
  Start();
  EXPECT_EQ(CreatedCode(kComposite), Program(kComposite));
  EXPECT_TRUE(Dispatch(kComposite));
  EXPECT_EQ(Trace(), (Names{"bind_pipeline:game", "push_constants:addon", "dispatch:game"}));
  // A shader that is not in the table is left alone.
  EXPECT_TRUE(Dispatch(kOther));
  EXPECT_EQ(Trace(), (Names{"bind_pipeline:game", "dispatch:game"}));
}

TEST_F(DrawInjection, CallbacksDecideWhatHappens) {
  struct Case {
    const char* name;
    std::function<void(shader::ReplacementShader&)> configure;
    bool with_block;
    bool game_dispatch;
    Names trace;
    int after_calls;
  };
  const std::vector<Case> cases = {
      {"should_draw false",
       [](auto& r) { r.should_draw = [](host::CommandList*) { return false; }; },
       true, false, {"bind_pipeline:game"}, 0},
      {"should_replace false",
       [](auto& r) { r.should_replace = [](host::CommandList*) { return false; }; },
       true, false, {"bind_pipeline:game", "dispatch:addon"}, 1},
      {"should_inject false",
       [](auto& r) {
         r.should_replace = [](host::CommandList*) { return true; };
         r.should_inject = [](host::CommandList*) { return false; };
       },
       true, false, {"bind_pipeline:game", "bind_pipeline:addon", "dispatch:addon", "bind_pipeline:addon"}, 1},
      {"no block",
       [](auto& r) { r.should_replace = [](host::CommandList*) { return true; }; },
       false, false, {"bind_pipeline:game", "bind_pipeline:addon", "dispatch:addon", "bind_pipeline:addon"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int after_calls = 0;
    table_ = {};
    auto& record = Entry(kBuilder);
    record.after_action = [&](host::CommandList*) { ++after_calls; };
    c.configure(record);
    Start(c.with_block);
    EXPECT_EQ(Dispatch(kBuilder), c.game_dispatch);
    EXPECT_EQ(Trace(), c.trace);
    EXPECT_EQ(after_calls, c.after_calls);
    Finish();
    shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
    shader::ResetForTesting();
    ResetUtilities();
    UseGameOptions();
  }
}

shader::ViewBinding TextureBinding(uint32_t slot, host::resource_view view) {
  shader::ViewBinding binding;
  binding.type = descriptor_type::texture_shader_resource_view;
  binding.slot = slot;
  binding.get_view = [view](host::CommandList*) { return view; };
  return binding;
}

TEST_F(DrawInjection, AdjacentViewBindingsArePushedTogether) {
  auto& record = Entry(kComposite);
  record.view_bindings = {TextureBinding(4, host::resource_view{0x44}), TextureBinding(3, host::resource_view{0x33})};
  Start();
  EXPECT_TRUE(Dispatch(kComposite));
  const auto pushes = list_->CommandsOf<cmd::PushDescriptors>();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].count, 2u);
  EXPECT_EQ(pushes[0].binding, 0u);
  EXPECT_EQ(pushes[0].layout_param, 4u);  // after the constants at 3
  EXPECT_EQ(pushes[0].stages, shader_stage::compute);
  EXPECT_EQ(pushes[0].descriptors,
            (std::vector<testhost::Descriptor>{
                testhost::Descriptor::View(descriptor_type::texture_shader_resource_view, host::resource_view{0x33}),
                testhost::Descriptor::View(descriptor_type::texture_shader_resource_view, host::resource_view{0x44})}));
}

TEST_F(DrawInjection, ViewBindingWithoutADescriptorPushesNothing) {
  auto& record = Entry(kComposite);
  record.view_bindings = {TextureBinding(3, host::resource_view{0x33}), TextureBinding(4, host::resource_view{})};
  Start();
  Dispatch(kComposite);
  EXPECT_TRUE(list_->CommandsOf<cmd::PushDescriptors>().empty());
  EXPECT_TRUE(host_.HasLogLine(
      "mods::shader::OnCommandAction(view binding returned null for shader 0xd7e6418a, slot=4, space=0)"));
}

// D3D12: a graphics draw binds a lone buffer UAV as a root unordered-access
// view on the native command list; everything else is pushed. The native call
// is observed through the test hook.
struct RootViewCall {
  uint64_t native_list = 0;
  uint32_t parameter = 0;
  uint64_t address = 0;
  friend bool operator==(const RootViewCall&, const RootViewCall&) = default;
};

TEST_F(DrawInjection, ADrawWithoutASwapChainRecordIsSaidOnce) {
  // Draws carry the swap chain's value at field 4; without the swap-chain
  // utility no command list has a record to take it from.
  shader::GetOptions().swapchain_value_target = &block_[4];
  Entry(kComposite);
  Start();
  const std::vector<uint8_t> code = testhost::ShaderCodeWithCrc(kComposite);
  host::shader_desc ps;
  ps.code = code.data();
  ps.code_size = code.size();
  const host::pipeline graphics =
      testhost::GameCreatePipeline(host_, *device_, layout_, {{host::pipeline_subobject_type::pixel_shader, 1, &ps}});
  FakeCommandList second(*device_);
  host::CommandList* c = &second;
  Fire<Event::init_command_list>(host_, c);
  auto draw = [&](FakeCommandList& list) {
    list.ClearCommands();
    GameCommand<Event::bind_pipeline>(host_, list, host::pipeline_stage::all_graphics, graphics);
    GameCommand<Event::draw>(host_, list, 3u, 1u, 0u, 0u);
  };
  for (int i = 0; i < 3; ++i) draw(*list_);
  draw(second);

  EXPECT_EQ(LinesStartingWith("mods::shader::OnCommandAction(swapchain state is null").size(), 1u);
  // Each draw still gets the block, with no swap chain's value in its place.
  for (FakeCommandList* list : {list_.get(), &second}) {
    const auto pushes = list->CommandsOf<cmd::PushConstants>();
    ASSERT_EQ(pushes.size(), 1u);
    std::vector<uint32_t> expected = BlockBits();
    const float none = -1.0f;
    std::memcpy(&expected[4], &none, 4);
    EXPECT_EQ(pushes[0].values, expected);
  }
  Fire<Event::destroy_command_list>(host_, c);
  testhost::GameDestroyPipeline(host_, *device_, graphics);
}

class RootViewBinding : public DrawInjection {
 protected:
  void SetUp() override {
    DrawInjection::SetUp();
    shader::SetRootViewHookForTesting([this](uint64_t native_list, uint32_t parameter, uint64_t address) {
      calls_.push_back({native_list, parameter, address});
    });
  }
  void TearDown() override {
    shader::SetRootViewHookForTesting(nullptr);
    if (graphics_) testhost::GameDestroyPipeline(host_, *device_, graphics_);
    DrawInjection::TearDown();
  }
  // Back to a detached module and a fresh process's utilities, for the next case.
  void Restart() {
    if (graphics_) testhost::GameDestroyPipeline(host_, *device_, graphics_);
    graphics_ = {};
    Finish();
    pipelines_.clear();
    shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
    shader::ResetForTesting();
    ResetUtilities();
    UseGameOptions();
    table_ = {};
    views_.clear();
    calls_.clear();
  }

  // Gives the composite record one binding per (type, slot): views of a buffer
  // at distinct offsets, or a range of it for constant buffers.
  void BindComposite(const std::vector<std::pair<descriptor_type, uint32_t>>& bindings) {
    auto& record = Entry(kComposite);
    for (const auto& [type, slot] : bindings) {
      shader::ViewBinding binding;
      binding.type = type;
      binding.slot = slot;
      if (type == descriptor_type::constant_buffer)
        binding.get_buffer_range = [this](host::CommandList*) { return host::buffer_range{buffer_, 0, 256}; };
      else
        binding.get_view = [this, at = slot](host::CommandList*) { return views_.at(at); };
      record.view_bindings.push_back(std::move(binding));
    }
  }

  // Starts the D3D12 device, then makes the buffer, its views and a graphics
  // pipeline whose pixel shader is the composite.
  void StartWithViews() {
    Start();
    const host::resource_desc desc(4096, 0, host::memory_heap::gpu_only,
                                   host::resource_usage::unordered_access | host::resource_usage::shader_resource);
    ASSERT_TRUE(device_->create_resource(desc, nullptr, host::resource_usage::unordered_access, &buffer_));
    for (uint32_t slot = 0; slot < 8; ++slot) {
      host::resource_view view;
      ASSERT_TRUE(device_->create_resource_view(buffer_, host::resource_usage::unordered_access,
                                                host::resource_view_desc(host::format::unknown, 256 * slot, 256), &view));
      views_[slot] = view;
    }
    code_ = testhost::ShaderCodeWithCrc(kComposite);
    host::shader_desc ps;
    ps.code = code_.data();
    ps.code_size = code_.size();
    graphics_ = testhost::GameCreatePipeline(host_, *device_, layout_,
                                             {{host::pipeline_subobject_type::pixel_shader, 1, &ps}});
  }

  bool Draw() {
    list_->ClearCommands();
    GameCommand<Event::bind_pipeline>(host_, *list_, host::pipeline_stage::all_graphics, graphics_);
    return GameCommand<Event::draw>(host_, *list_, 3u, 1u, 0u, 0u);
  }

  std::vector<RootViewCall> calls_;
  host::resource buffer_;
  std::map<uint32_t, host::resource_view> views_;
  std::vector<uint8_t> code_;
  host::pipeline graphics_;
};

TEST_F(RootViewBinding, OnlyALoneBufferUavOfAGraphicsDrawIsBoundAsARootView) {
  using B = std::pair<descriptor_type, uint32_t>;
  constexpr auto kUav = descriptor_type::buffer_unordered_access_view;
  struct Case {
    const char* name;
    std::vector<B> bindings;
    bool compute;
    bool root_view;  // the UAV at slot 5 goes to the native list, nothing is pushed
  };
  const Case cases[] = {
      {"graphics draw, one buffer UAV", {{kUav, 5}}, false, true},
      {"compute dispatch, one buffer UAV", {{kUav, 5}}, true, false},
      {"two adjacent buffer UAVs (a run of 2)", {{kUav, 5}, {kUav, 6}}, false, false},
      {"buffer UAV behind a texture SRV (binding 1)",
       {{descriptor_type::texture_shader_resource_view, 3}, {kUav, 5}}, false, false},
      {"buffer SRV", {{descriptor_type::buffer_shader_resource_view, 5}}, false, false},
      {"texture UAV", {{descriptor_type::texture_unordered_access_view, 5}}, false, false},
      // Binding 0 and a run of 1, but the parameter holds more than this view:
      // it is a descriptor table, which a root view call must not address.
      {"buffer UAV sharing the parameter with a constant buffer",
       {{kUav, 5}, {descriptor_type::constant_buffer, 2}}, false, false},
      {"buffer UAVs at slots 5 and 7 (one range of 3)", {{kUav, 5}, {kUav, 7}}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BindComposite(c.bindings);
    StartWithViews();
    // The root view is used exactly when the injected parameter is a root UAV
    // descriptor: one push-descriptors range of one buffer UAV.
    const host::pipeline_layout_param& param = device_->FindPipelineLayout(layout_)->params.at(4);
    const bool root_uav = param.type == host::pipeline_layout_param_type::push_descriptors &&
                          param.push_descriptors.count == 1 && param.push_descriptors.type == kUav;
    EXPECT_EQ(c.root_view, root_uav && !c.compute);
    EXPECT_TRUE(c.compute ? Dispatch(kComposite) : Draw());
    const auto pushes = list_->CommandsOf<cmd::PushDescriptors>();
    if (c.root_view) {
      const RootViewCall expected{list_->get_native(), 4u,  // the parameter after the constants at 3
                                  device_->get_resource_view_gpu_address(views_.at(5))};
      EXPECT_NE(expected.address, 0u);
      EXPECT_EQ(calls_, std::vector<RootViewCall>{expected});
      EXPECT_TRUE(pushes.empty());
    } else {
      EXPECT_TRUE(calls_.empty());
      // Every view of the record is pushed, at the injection parameter.
      std::vector<testhost::Descriptor> pushed, wanted;
      for (const auto& push : pushes) {
        EXPECT_EQ(push.layout_param, 4u);
        EXPECT_EQ(push.stages, c.compute ? shader_stage::compute : shader_stage::all_graphics);
        pushed.insert(pushed.end(), push.descriptors.begin(), push.descriptors.end());
      }
      for (const auto& [type, slot] : c.bindings) {
        wanted.push_back(type == descriptor_type::constant_buffer
                             ? testhost::Descriptor::Buffer(type, host::buffer_range{buffer_, 0, 256})
                             : testhost::Descriptor::View(type, views_.at(slot)));
      }
      EXPECT_EQ(pushed, wanted);
    }
    Restart();
  }
}

// A command list without a native object: the root view is not bound and
// nothing breaks; the game's draw goes on.
TEST_F(RootViewBinding, CommandListWithoutANativeObjectBindsNothing) {
  BindComposite({{descriptor_type::buffer_unordered_access_view, 5}});
  StartWithViews();
  list_->SetNative(0);
  EXPECT_TRUE(Draw());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(Trace().back(), "draw:game");
}

// D3D12 constant-buffer mode: the block is bound as a constant buffer that
// the present hook keeps up to date.
TEST_F(DrawInjection, ConstantBufferModeBindsTheBufferAndPresentRewritesIt) {
  shader::GetOptions().d3d12_constant_buffer_injection = true;
  Entry(kComposite);
  Start();
  EXPECT_FALSE(host_.Handlers(static_cast<uint32_t>(Event::present)).empty());
  Dispatch(kComposite);
  EXPECT_TRUE(list_->CommandsOf<cmd::PushConstants>().empty());
  const auto pushes = list_->CommandsOf<cmd::PushDescriptors>();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].type, descriptor_type::constant_buffer);
  const host::buffer_range range = pushes[0].descriptors.at(0).range;
  ASSERT_NE(range.buffer, host::resource{});

  block_[0] = 480.0f;
  shader::PublishBlock();
  testhost::FakeCommandQueue queue(*device_);
  testhost::FakeSwapchain swapchain(*device_, 1, host::resource_desc{});
  host::CommandQueue* q = &queue;
  host::Swapchain* s = &swapchain;
  Fire<Event::present>(host_, q, s, static_cast<const host::rect*>(nullptr), static_cast<const host::rect*>(nullptr),
                       0u, static_cast<const host::rect*>(nullptr));
  float first = 0.0f;
  std::memcpy(&first, device_->Contents(range.buffer).data(), 4);
  EXPECT_EQ(first, 480.0f);
}

// The buffers belong to their device: after the first device is gone and
// another made, a draw binds the new device's buffers, never a freed one.
TEST_F(DrawInjection, BuffersOfAViewBindingAreTheDrawDevices) {
  static const uint32_t kData[3] = {1, 2, 3};
  shader::GetOptions().d3d12_constant_buffer_injection = true;
  auto& record = Entry(kComposite);
  shader::ViewBinding data;
  data.type = descriptor_type::constant_buffer;
  data.slot = 2;
  data.get_constants = [] { return std::span<const uint32_t>(kData); };
  record.view_bindings.push_back(data);
  for (int device = 0; device < 2; ++device) {
    SCOPED_TRACE(device);
    if (device == 1) Finish();
    Start();
    Dispatch(kComposite);
    const auto live = device_->LiveResources();
    size_t descriptors = 0;
    for (const auto& push : list_->CommandsOf<cmd::PushDescriptors>()) {
      for (const auto& descriptor : push.descriptors) {
        ++descriptors;
        EXPECT_NE(std::find(live.begin(), live.end(), descriptor.range.buffer), live.end())
            << "buffer " << descriptor.range.buffer.handle << " is not one of this device's";
      }
    }
    EXPECT_EQ(descriptors, 2u);  // the constant data and the block
  }
}

// Unloaded while the device lives on: the module takes its data off the
// device, but the clone and the buffers it made for the device stay with it (a
// list recorded before the unload may still use them on the GPU), said once.
TEST_F(DrawInjection, DetachLeavesTheLayoutsAndBuffersItMadeToLiveDevices) {
  static const uint32_t kData[3] = {1, 2, 3};
  shader::GetOptions().clone_pipeline_layouts = true;
  shader::GetOptions().d3d12_constant_buffer_injection = true;
  shader::ViewBinding data;
  data.type = descriptor_type::constant_buffer;
  data.slot = 2;
  data.get_constants = [] { return std::span<const uint32_t>(kData); };
  Entry(kComposite).view_bindings = {data};
  Start();
  const host::pipeline_layout clone = Record(layout_)->injection_layout;
  ASSERT_NE(clone, host::pipeline_layout{});
  ASSERT_NE(clone, layout_);
  const auto buffers = device_->LiveResources();
  ASSERT_EQ(buffers.size(), 2u);  // the constant data's and the block's
  Dispatch(kComposite);           // recorded before the unload
  ASSERT_FALSE(list_->CommandsOf<cmd::PushDescriptors>().empty());
  ASSERT_NE(shader::GetInjectionDeviceData(device_.get()), nullptr);

  shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
  EXPECT_EQ(shader::GetInjectionDeviceData(device_.get()), nullptr);
  EXPECT_FALSE(device_->FindPipelineLayout(clone)->destroyed);
  EXPECT_EQ(device_->LiveResources(), buffers);
  for (const cmd::PushDescriptors& push : list_->CommandsOf<cmd::PushDescriptors>()) {
    EXPECT_FALSE(device_->FindPipelineLayout(push.layout)->destroyed);
    for (const auto& descriptor : push.descriptors) {
      EXPECT_FALSE(device_->FindResource(descriptor.range.buffer)->destroyed) << descriptor.range.buffer.handle;
    }
  }
  EXPECT_EQ(LinesStartingWith("mods::shader(Leaving ").size(), 1u);
  EXPECT_TRUE(host_.HasLogLine("mods::shader(Leaving 1 pipeline layouts and 2 buffers to their devices)"));
  // Loaded again, so that the utilities free their own records of the list and
  // device when the game destroys them (their data on live devices is not
  // taken off at unload yet).
  shader::Attach(1, table_, block_.data(), 19);
}

// A list destroyed while its slot is already empty (as when another add-on
// that used the same slot freed the data first) is forgotten all the same:
// the detach never calls into a list the host has freed.
TEST_F(DrawInjection, ADestroyedListIsNeverTouchedAgain) {
  struct Case {
    const char* name;
    host::device_api api;
    bool clone_mode;
  };
  const Case cases[] = {{"kept root arguments of clone mode", host::device_api::d3d12, true},
                        {"tables of Vulkan view bindings", host::device_api::vulkan, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shader::GetOptions().clone_pipeline_layouts = c.clone_mode;
    table_ = {};
    if (c.api == host::device_api::vulkan) {
      layout_params_ = {Table({Range(descriptor_type::texture_shader_resource_view, 0)})};
      Entry(kComposite).view_bindings = {TextureBinding(2, host::resource_view{0x22})};
    } else {
      layout_params_.clear();
      Entry(kComposite);
    }
    Start(true, c.api);
    const auto before = list_->PrivateDataIds();
    if (c.clone_mode) {
      const uint32_t values[2] = {7, 8};
      GameCommand<Event::push_constants>(host_, *list_, shader_stage::compute, layout_, 0u, 0u, 2u,
                                         static_cast<const void*>(values));
    } else {
      Dispatch(kComposite);
    }
    std::vector<host::Guid> made;
    for (const host::Guid& id : list_->PrivateDataIds()) {
      if (std::find(before.begin(), before.end(), id) == before.end()) made.push_back(id);
    }
    ASSERT_EQ(made.size(), 1u);
    uint64_t kept = 0;
    list_->get_private_data(made[0], &kept);
    list_->set_private_data(made[0], 0);  // freed by someone else

    host::CommandList* cmd_list = list_.get();
    Fire<Event::destroy_command_list>(host_, cmd_list);
    const uint64_t reads = list_->PrivateDataReads();
    shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
    EXPECT_EQ(list_->PrivateDataReads(), reads) << "the detach looked at a destroyed list";

    // The data taken out above is freed by the module's own handler.
    list_->set_private_data(made[0], kept);
    shader::detail::ForgetKeptArguments(cmd_list);
    shader::detail::ReleaseListTables(cmd_list);
    list_.reset();
    device_.reset();
    pipelines_.clear();
    shader::ResetForTesting();
    ResetUtilities();
    UseGameOptions();
  }
}

// Without an injection register there is no slot to bind the block's buffer
// at: no binding is added (register -1 is not slot 0xFFFFFFFF).
TEST_F(DrawInjection, ConstantBufferModeWithoutARegisterAddsNoBinding) {
  shader::GetOptions().d3d12_constant_buffer_injection = true;
  shader::GetOptions().injection_register_index = -1;
  Entry(kComposite);
  Start();
  EXPECT_TRUE(shader::FindAttachedShader(kComposite)->view_bindings.empty());
  EXPECT_TRUE(HasLineStartingWith("mods::shader::OnInitDevice(constant buffer injection needs an injection register)"));
}

// Vulkan clone mode: the game's layouts stay as they are; what the game binds
// on them is repeated on their clones, which carry the slot.
TEST_F(DrawInjection, VulkanCloneModeMirrorsTheGameBindings) {
  shader::GetOptions().clone_pipeline_layouts = true;
  layout_params_ = {Constants(0, 0, 4, shader_stage::compute), SmallTable()};
  Entry(kComposite);
  Start(true, host::device_api::vulkan);
  const host::pipeline_layout clone = Record(layout_)->injection_layout;
  ASSERT_NE(clone, host::pipeline_layout{});
  ASSERT_NE(clone, layout_);

  list_->ClearCommands();
  const uint32_t values[2] = {7, 8};
  GameCommand<Event::push_constants>(host_, *list_, shader_stage::compute, layout_, 0u, 0u, 2u,
                                     static_cast<const void*>(values));
  const host::descriptor_table table{0x77};
  GameCommand<Event::bind_descriptor_tables>(host_, *list_, shader_stage::compute, layout_, 0u, 1u, &table);
  const auto constants = list_->CommandsOf<cmd::PushConstants>();
  ASSERT_EQ(constants.size(), 2u);
  EXPECT_EQ(constants[1].layout, clone);
  EXPECT_EQ(constants[1].values, (std::vector<uint32_t>{7, 8}));
  const auto tables = list_->CommandsOf<cmd::BindDescriptorTables>();
  ASSERT_EQ(tables.size(), 2u);  // the game's bind, then the clone's
  EXPECT_EQ(tables[1].layout, clone);

  // The composite's push goes to the clone.
  Dispatch(kComposite);
  const auto push = list_->CommandsOf<cmd::PushConstants>().at(0);
  EXPECT_EQ(push.layout, clone);
}

// D3D12 clone mode: a root-signature change drops every root argument, so the
// clone and the game's layout cannot take turns as the game sets arguments.
// The dispatch run with the clone has the game's arguments and the block; the
// game's next dispatch has its own layout and arguments back.
TEST_F(DrawInjection, CloneModeKeepsTheGameRootArguments) {
  shader::GetOptions().clone_pipeline_layouts = true;
  Entry(kComposite);
  Start();
  const host::pipeline_layout clone = Record(layout_)->injection_layout;
  ASSERT_NE(clone, host::pipeline_layout{});
  ASSERT_NE(clone, layout_);

  list_->ClearCommands();
  const uint32_t values[2] = {7, 8};
  const host::descriptor_table table{0x77};
  GameCommand<Event::bind_pipeline>(host_, *list_, host::pipeline_stage::compute_shader, pipelines_.at(kComposite));
  GameCommand<Event::push_constants>(host_, *list_, shader_stage::compute, layout_, 0u, 0u, 2u,
                                     static_cast<const void*>(values));
  GameCommand<Event::bind_descriptor_tables>(host_, *list_, shader_stage::compute, layout_, 1u, 1u, &table);
  GameCommand<Event::dispatch>(host_, *list_, 8u, 4u, 1u);  // replaced: the interception records it
  GameCommand<Event::bind_pipeline>(host_, *list_, host::pipeline_stage::compute_shader, pipelines_.at(kOther));
  ASSERT_TRUE(GameCommand<Event::dispatch>(host_, *list_, 8u, 4u, 1u));

  std::vector<size_t> dispatches;
  for (size_t i = 0; i < list_->Commands().size(); ++i) {
    if (std::holds_alternative<cmd::Dispatch>(list_->Commands()[i])) dispatches.push_back(i);
  }
  ASSERT_EQ(dispatches.size(), 2u) << ::testing::PrintToString(Trace());
  using Argument = FakeCommandList::RootArgument;
  using RootState = FakeCommandList::RootState;
  auto argument = [](const RootState& root, uint32_t param) {
    const auto it = root.arguments.find(param);
    return it != root.arguments.end() ? it->second : Argument{};
  };
  const RootState& ours = list_->RootAt(dispatches[0]);
  EXPECT_EQ(ours.layout, clone);
  EXPECT_EQ(ours.arguments.size(), 3u);
  EXPECT_EQ(argument(ours, 0), (Argument{{7, 8}, {}, {}}));
  EXPECT_EQ(argument(ours, 1), (Argument{{}, table, {}}));
  EXPECT_EQ(argument(ours, 3).constants, BlockBits());
  const RootState& game = list_->RootAt(dispatches[1]);
  EXPECT_EQ(game.layout, layout_);
  EXPECT_EQ(game.arguments.size(), 2u);
  EXPECT_EQ(argument(game, 0), (Argument{{7, 8}, {}, {}}));
  EXPECT_EQ(argument(game, 1), (Argument{{}, table, {}}));
}

// What the utilities keep about the game's live objects goes when nobody can
// see those objects go any more: the add-on unloading while its device, list
// and layouts live (the last of the family: nothing handles their destroy
// events after it), or a device destroyed while its layouts are alive (they
// die with it, without their own destroy events).
TEST_F(DrawInjection, NothingIsLeftOfObjectsNobodySeesGo) {
  struct Case {
    const char* name;
    bool clone_mode;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"unload while the device, list and layouts live", false,
       [this] { shader::Attach(0, table_, static_cast<float*>(nullptr), 0); }},
      {"unload in clone mode after the game set root arguments", true,
       [this] {
         const uint32_t values[2] = {7, 8};
         GameCommand<Event::push_constants>(host_, *list_, shader_stage::compute, layout_, 0u, 0u, 2u,
                                            static_cast<const void*>(values));
         shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
       }},
      {"device destroyed with its layouts alive", false,
       [this] {
         for (const auto& [hash, pipeline] : pipelines_) testhost::GameDestroyPipeline(host_, *device_, pipeline);
         pipelines_.clear();
         host::CommandList* c = list_.get();
         Fire<Event::destroy_command_list>(host_, c);
         host::Device* d = device_.get();
         Fire<Event::destroy_device>(host_, d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shader::GetOptions().clone_pipeline_layouts = c.clone_mode;
    Entry(kComposite);
    Start();
    ASSERT_FALSE(vantor::utils::pipeline_layout::SharedData()->layouts.empty());
    ASSERT_GT(list_->PrivateDataCount(), 0u);
    c.end();
    // After the family's last leave the shared block itself is gone.
    const auto* layouts = vantor::utils::pipeline_layout::SharedData();
    EXPECT_TRUE(layouts == nullptr || layouts->layouts.empty()) << layouts->layouts.size();
    EXPECT_EQ(list_->PrivateDataCount(), 0u);
    EXPECT_EQ(device_->PrivateDataCount(), 0u);
    // The game's objects go with nobody watching, and the next case starts
    // from a fresh process's state.
    list_.reset();
    device_.reset();
    pipelines_.clear();
    shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
    ResetUtilities();
    UseGameOptions();
  }
}

// The unload while the device lives: the shared maps keep nothing of the live
// pipelines, yet a list recorded before the unload (which the game may still
// submit, or submit again) names only objects that are still alive: the
// replacement pipelines stay with their device.
TEST_F(DrawInjection, AListRecordedBeforeTheUnloadNamesOnlyLiveObjects) {
  Entry(kBuilder).should_replace = [](host::CommandList*) { return true; };  // replaced at draw time
  Start();
  Dispatch(kBuilder);
  const host::pipeline replacement = ReplacementOf(kBuilder);
  ASSERT_NE(replacement, host::pipeline{});
  ASSERT_EQ(list_->CommandsOf<cmd::BindPipeline>().at(1).pipeline, replacement);
  shader::Attach(0, table_, static_cast<float*>(nullptr), 0);

  const auto* pipelines = vantor::utils::pipeline::SharedData();
  EXPECT_TRUE(pipelines == nullptr || pipelines->pipelines.empty());
  if (const auto* shaders = vantor::utils::shader::SharedData()) {
    EXPECT_TRUE(shaders->compile_time.empty() && shaders->runtime.empty() && shaders->pipelines_by_shader.empty());
  }
  const auto live = device_->LivePipelines();
  for (const cmd::BindPipeline& bind : list_->CommandsOf<cmd::BindPipeline>()) {
    EXPECT_NE(std::find(live.begin(), live.end(), bind.pipeline), live.end()) << bind.pipeline.handle;
  }
  const auto live_layouts = device_->LivePipelineLayouts();
  for (const cmd::PushConstants& push : list_->CommandsOf<cmd::PushConstants>()) {
    EXPECT_NE(std::find(live_layouts.begin(), live_layouts.end(), push.layout), live_layouts.end());
  }
}

// Vulkan clone mode: a push of the block names the stages of the ranges over
// it (a push must name every stage of each range it touches, and no other).
TEST_F(DrawInjection, VulkanClonePushNamesTheStagesOfTheRanges) {
  shader::GetOptions().clone_pipeline_layouts = true;
  layout_params_ = {Constants(0, 0, 4, shader_stage::compute), SmallTable()};
  Entry(kComposite);
  Start(true, host::device_api::vulkan);
  const host::pipeline_layout clone = Record(layout_)->injection_layout;
  ASSERT_NE(clone, host::pipeline_layout{});
  Dispatch(kComposite);
  const auto push = list_->CommandsOf<cmd::PushConstants>().at(0);
  EXPECT_EQ(push.layout, clone);
  EXPECT_EQ(push.first, 4u);
  EXPECT_EQ(push.stages, shader_stage::pixel | shader_stage::compute);
}

// The present hook of push_injection_at_present pushes the block for the
// pipeline bound on the queue's immediate command list.
TEST_F(DrawInjection, PresentPushesOnTheImmediateCommandList) {
  shader::GetOptions().push_injection_at_present = true;
  Entry(kComposite);
  Start();
  testhost::FakeCommandQueue queue(*device_);
  testhost::FakeCommandList& immediate = queue.immediate();
  host::CommandList* c = &immediate;
  Fire<Event::init_command_list>(host_, c);
  GameCommand<Event::bind_pipeline>(host_, immediate, host::pipeline_stage::pixel_shader, pipelines_.at(kComposite));
  testhost::FakeSwapchain swapchain(*device_, 1, host::resource_desc{});
  host::CommandQueue* q = &queue;
  host::Swapchain* s = &swapchain;
  Fire<Event::present>(host_, q, s, static_cast<const host::rect*>(nullptr), static_cast<const host::rect*>(nullptr),
                       0u, static_cast<const host::rect*>(nullptr));
  const auto pushes = immediate.CommandsOf<cmd::PushConstants>();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].stages, shader_stage::all_graphics);
  EXPECT_EQ(pushes[0].layout, layout_);
  EXPECT_EQ(pushes[0].layout_param, 3u);
  Fire<Event::destroy_command_list>(host_, c);
}

// A graphics pipeline whose vertex shader has a program and whose pixel shader
// only has callbacks: its replacement changes the vertex stage only, so the
// pixel shader's record does not bind it (the vertex shader's record does).
TEST_F(DrawInjection, ReplacementLackingTheActionStageIsNotBoundForIt) {
  constexpr uint32_t kVertex = 0x0000beef;
  constexpr uint32_t kPixel = 0x0000f00d;
  Entry(kVertex).should_replace = [](host::CommandList*) { return true; };
  shader::ReplacementShader pixel;
  pixel.shader_hash = kPixel;  // no program
  pixel.should_replace = [](host::CommandList*) { return true; };
  table_.insert(pixel);
  Start();
  const std::vector<uint8_t> vs = testhost::ShaderCodeWithCrc(kVertex), ps = testhost::ShaderCodeWithCrc(kPixel);
  host::shader_desc vs_desc, ps_desc;
  vs_desc.code = vs.data();
  vs_desc.code_size = vs.size();
  ps_desc.code = ps.data();
  ps_desc.code_size = ps.size();
  const host::pipeline graphics = testhost::GameCreatePipeline(
      host_, *device_, layout_,
      {{host::pipeline_subobject_type::vertex_shader, 1, &vs_desc}, {host::pipeline_subobject_type::pixel_shader, 1, &ps_desc}});
  pipelines_[kVertex] = graphics;
  const auto replacement = vantor::utils::shader::GetReplacementPipeline(graphics);
  ASSERT_TRUE(replacement.found);
  EXPECT_EQ(replacement.stages, static_cast<uint32_t>(host::pipeline_stage::vertex_shader));

  list_->ClearCommands();
  GameCommand<Event::bind_pipeline>(host_, *list_, host::pipeline_stage::all_graphics, graphics);
  // Recorded by the interception, which binds the game's pipeline again after it.
  EXPECT_FALSE(GameCommand<Event::draw>(host_, *list_, 3u, 1u, 0u, 0u));
  EXPECT_EQ(Trace(), (Names{"bind_pipeline:game", "push_constants:addon", "bind_pipeline:addon", "push_constants:addon",
                            "draw:addon", "bind_pipeline:addon"}));
  EXPECT_EQ(list_->CommandsOf<cmd::BindPipeline>().at(1).pipeline, replacement.pipeline);
  EXPECT_EQ(list_->CommandsOf<cmd::BindPipeline>().at(2).pipeline, graphics);
  EXPECT_EQ(list_->CommandsOf<cmd::PushConstants>().at(0).stages, shader_stage::all_graphics);
}

// A program replaced at creation reads the whole block from the game's layout:
// with a slot cut short by the root budget, or none, the pipeline would not be
// created, so the game's program stays (and the refusal is logged once).
TEST_F(DrawInjection, CreateTimeReplacementNeedsTheWholeBlock) {
  struct Case {
    const char* name;
    uint32_t game_constants;  // root constants of the game's first parameter
    bool replaced;
  };
  const Case cases[] = {{"whole slot", 24, true}, {"slot of 14", 45, false}, {"no slot", 59, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layout_params_ = {Constants(15, 0, c.game_constants, shader_stage::compute)};
    for (int i = 0; i < 5; ++i) layout_params_.push_back(SmallTable());
    Entry(kComposite);
    Start();
    EXPECT_EQ(CreatedCode(kComposite), c.replaced ? Program(kComposite) : codes_[kComposite]);
    EXPECT_EQ(LinesStartingWith("mods::shader::OnCreatePipeline(keeping the game's shader 0xd7e6418a: its layout " +
                                Hex16(layout_.handle))
                  .size(),
              c.replaced ? 0u : 1u);
    // A second pipeline of the same layout logs nothing more.
    host::shader_desc desc;
    desc.code = codes_[kComposite].data();
    desc.code_size = codes_[kComposite].size();
    const host::pipeline again = testhost::GameCreatePipeline(
        host_, *device_, layout_, {{host::pipeline_subobject_type::compute_shader, 1, &desc}});
    EXPECT_EQ(LinesStartingWith("mods::shader::OnCreatePipeline(keeping").size(), c.replaced ? 0u : 1u);
    testhost::GameDestroyPipeline(host_, *device_, again);
    Finish();
    shader::Attach(0, table_, static_cast<float*>(nullptr), 0);
    shader::ResetForTesting();
    ResetUtilities();
    UseGameOptions();
    table_ = {};
    host_.ClearLog();
  }
}

// A slot that the root budget cut short takes no more values than it holds.
TEST_F(DrawInjection, TruncatedSlotGetsOnlyWhatItHolds) {
  layout_params_ = {Constants(15, 0, 45, shader_stage::compute)};
  for (int i = 0; i < 5; ++i) layout_params_.push_back(SmallTable());
  Entry(kComposite);
  Start();
  ASSERT_EQ(device_->FindPipelineLayout(layout_)->params.at(6).push_constants.count, 14u);
  Dispatch(kComposite);
  const auto push = list_->CommandsOf<cmd::PushConstants>().at(0);
  EXPECT_EQ(push.count, 14u);
  const std::vector<uint32_t> block = BlockBits();
  EXPECT_EQ(push.values, std::vector<uint32_t>(block.begin(), block.begin() + 14));
}

// Vulkan: the program's view shares descriptor set 0 with the game's texture
// (the layout merged them), so the table bound there replaces the game's set.
// Each dispatch binds a fresh table of the list that holds the game's
// descriptor (copied from the table the game bound at set 0) and the
// program's view; a table once bound is never written again, and the list's
// tables are freed with its reset.
TEST_F(DrawInjection, VulkanViewBindingsGetAFreshTableWithTheGamesDescriptors) {
  layout_params_ = {Table({Range(descriptor_type::texture_shader_resource_view, 0)})};
  uint64_t next_view = 0x22;
  shader::ViewBinding binding = TextureBinding(2, {});
  binding.get_view = [&next_view](host::CommandList*) { return host::resource_view{next_view++}; };
  Entry(kComposite).view_bindings = {binding};
  Start(true, host::device_api::vulkan);
  const auto* created = device_->FindPipelineLayout(layout_);
  ASSERT_EQ(created->params.size(), 2u);
  ASSERT_EQ(created->ranges[0].size(), 2u);  // the game's binding 0 and the program's binding 2
  EXPECT_EQ(created->ranges[0][1].binding, 2u);
  // The game's own set 0, with its texture at binding 0.
  host::descriptor_table game{};
  ASSERT_TRUE(device_->allocate_descriptor_tables(1, layout_, 0, &game));
  const host::resource_view game_view{0x11};
  const host::descriptor_table_update write{game, 0, 0, 1, descriptor_type::texture_shader_resource_view, &game_view};
  device_->update_descriptor_tables(1, &write);
  GameCommand<Event::bind_descriptor_tables>(host_, *list_, shader_stage::compute, layout_, 0u, 1u, &game);

  std::vector<host::descriptor_table> bound;
  for (int draw = 0; draw < 2; ++draw) {
    Dispatch(kComposite);
    EXPECT_EQ(list_->CommandsOf<cmd::PushConstants>().at(0).layout_param, 1u);
    const auto binds = list_->CommandsOf<cmd::BindDescriptorTables>();
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].layout, layout_);
    EXPECT_EQ(binds[0].first, 0u);
    ASSERT_EQ(binds[0].tables.size(), 1u);
    bound.push_back(binds[0].tables[0]);
  }
  EXPECT_NE(bound[0], bound[1]);
  for (size_t i = 0; i < bound.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* table = device_->FindDescriptorTable(bound[i]);
    ASSERT_NE(table, nullptr);
    EXPECT_FALSE(table->freed);
    const auto at = [&](uint32_t b) { return table->contents.count({b, 0}) != 0 ? table->contents.at({b, 0}) : testhost::Descriptor{}; };
    EXPECT_EQ(at(0), testhost::Descriptor::View(descriptor_type::texture_shader_resource_view, game_view));
    EXPECT_EQ(at(2), testhost::Descriptor::View(descriptor_type::texture_shader_resource_view,
                                                host::resource_view{0x22 + i}));
  }
  host::CommandList* c = list_.get();
  Fire<Event::reset_command_list>(host_, c);
  for (const host::descriptor_table table : bound) EXPECT_TRUE(device_->FindDescriptorTable(table)->freed);
  device_->free_descriptor_tables(1, &game);
}

// Vulkan: with no table of the game bound at the set, the fresh table holds
// only the program's descriptors, not the game's of that set; that is said
// once per layout, and not at all while the game has a table bound there.
TEST_F(DrawInjection, VulkanViewBindingsWithoutTheGamesTableSaySo) {
  layout_params_ = {Table({Range(descriptor_type::texture_shader_resource_view, 0)})};
  Entry(kComposite).view_bindings = {TextureBinding(2, host::resource_view{0x22})};
  Start(true, host::device_api::vulkan);
  const std::string line = "mods::shader::OnCommandAction(view bindings of shader 0xd7e6418a: the game bound no "
                           "table at set 0 of layout ";
  Dispatch(kComposite);
  Dispatch(kComposite);
  ASSERT_EQ(list_->CommandsOf<cmd::BindDescriptorTables>().size(), 1u);  // ours, still bound
  EXPECT_EQ(LinesStartingWith(line + Hex16(layout_.handle)).size(), 1u);

  // Another layout of the same shape says it for itself, once.
  const host::pipeline_layout other = testhost::GameCreatePipelineLayout(host_, *device_, layout_params_);
  host::shader_desc desc;
  desc.code = codes_[kComposite].data();
  desc.code_size = codes_[kComposite].size();
  const host::pipeline pipeline =
      testhost::GameCreatePipeline(host_, *device_, other, {{host::pipeline_subobject_type::compute_shader, 1, &desc}});
  for (int i = 0; i < 2; ++i) {
    GameCommand<Event::bind_pipeline>(host_, *list_, host::pipeline_stage::compute_shader, pipeline);
    GameCommand<Event::dispatch>(host_, *list_, 8u, 4u, 1u);
  }
  EXPECT_EQ(LinesStartingWith(line + Hex16(other.handle)).size(), 1u);
  EXPECT_EQ(LinesStartingWith(line).size(), 2u);
  testhost::GameDestroyPipeline(host_, *device_, pipeline);
  testhost::GameDestroyPipelineLayout(host_, *device_, other);

  // With the game's table bound, nothing is missing and nothing said.
  host_.ClearLog();
  host::descriptor_table game{};
  ASSERT_TRUE(device_->allocate_descriptor_tables(1, layout_, 0, &game));
  GameCommand<Event::bind_descriptor_tables>(host_, *list_, shader_stage::compute, layout_, 0u, 1u, &game);
  Dispatch(kComposite);
  EXPECT_TRUE(LinesStartingWith(line).empty());
  device_->free_descriptor_tables(1, &game);
}

// Two command lists recorded at once on two threads: every table either binds
// holds its own list's view (the tables are the list's, not shared).
TEST_F(DrawInjection, VulkanViewBindingsOfListsRecordedAtOnceStayApart) {
  layout_params_ = {Table({Range(descriptor_type::texture_shader_resource_view, 0)})};
  shader::ViewBinding binding = TextureBinding(2, {});
  binding.get_view = [](host::CommandList* c) { return host::resource_view{reinterpret_cast<uintptr_t>(c)}; };
  Entry(kComposite).view_bindings = {binding};
  Start(true, host::device_api::vulkan);
  FakeCommandList first(*device_), second(*device_);
  std::vector<std::thread> threads;
  for (FakeCommandList* list : {&first, &second}) {
    threads.emplace_back([this, list] {
      host::CommandList* c = list;
      Fire<Event::init_command_list>(host_, c);
      for (int draw = 0; draw < 50; ++draw) {
        GameCommand<Event::bind_pipeline>(host_, *list, host::pipeline_stage::compute_shader, pipelines_.at(kComposite));
        GameCommand<Event::dispatch>(host_, *list, 8u, 4u, 1u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (FakeCommandList* list : {&first, &second}) {
    const host::resource_view own{reinterpret_cast<uintptr_t>(static_cast<host::CommandList*>(list))};
    const auto binds = list->CommandsOf<cmd::BindDescriptorTables>();
    ASSERT_EQ(binds.size(), 50u);
    size_t wrong = 0;
    for (const cmd::BindDescriptorTables& bind : binds) {
      const auto* table = device_->FindDescriptorTable(bind.tables.at(0));
      if (table->contents.at({2, 0}) != testhost::Descriptor::View(descriptor_type::texture_shader_resource_view, own))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    host::CommandList* c = list;
    Fire<Event::destroy_command_list>(host_, c);
  }
}

// The game's D3D11 context as the native backend queries it: one constant
// buffer bound at b13 of the compute stage.
class FakeContext11 final : public vantor::platform::d3d::Context11 {
 public:
  void RSGetViewports(uint32_t* count, vantor::platform::NativeViewport*) override { *count = 0; }
  void IAGetVertexBuffers(uint32_t, uint32_t count, uint64_t* buffers, uint32_t* strides, uint32_t* offsets) override {
    for (uint32_t i = 0; i < count; ++i) buffers[i] = strides[i] = offsets[i] = 0;
  }
  void IAGetIndexBuffer(uint64_t* buffer, uint32_t* format, uint32_t* offset) override {
    *buffer = 0;
    *format = *offset = 0;
  }
  void GetConstantBuffers(vantor::platform::NativeStage stage, uint32_t start, uint32_t count,
                          uint64_t* buffers) override {
    for (uint32_t i = 0; i < count; ++i) {
      const bool bound = stage == vantor::platform::NativeStage::compute && start + i == 13;
      buffers[i] = bound ? kGameBuffer : 0;
    }
  }
  void GetShaderResources(vantor::platform::NativeStage, uint32_t, uint32_t count, uint64_t* views) override {
    for (uint32_t i = 0; i < count; ++i) views[i] = 0;
  }
  void GetSamplers(vantor::platform::NativeStage, uint32_t, uint32_t count, uint64_t* samplers) override {
    for (uint32_t i = 0; i < count; ++i) samplers[i] = 0;
  }
  bool HasContext1() override { return false; }
  void GetConstantBuffers1(vantor::platform::NativeStage, uint32_t, uint32_t, uint64_t*, uint32_t*, uint32_t*) override {}
  uint32_t GetFeatureLevel() override { return 0xb000; }
  void CSGetUnorderedAccessViews(uint32_t, uint32_t count, uint64_t* views) override {
    for (uint32_t i = 0; i < count; ++i) views[i] = 0;
  }
  void Release(uint64_t) override {}

  static constexpr uint64_t kGameBuffer = 0xCB13;
};

// D3D11: the push takes the game's constant buffer slot; with the restore
// option the game's buffer is bound there again after the dispatch.
TEST_F(DrawInjection, D3D11RestoresTheGameConstantBufferAfterTheDispatch) {
  shader::GetOptions().restore_constant_buffer_after_draw = true;
  shader::GetOptions().injection_register_space = 0;
  Entry(kComposite);
  Start(true, host::device_api::d3d11);
  FakeContext11 context;
  list_->SetNative(reinterpret_cast<uintptr_t>(static_cast<vantor::platform::d3d::Context11*>(&context)));

  const auto* record = Record(layout_);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->injection_register, 13u);
  EXPECT_FALSE(Dispatch(kComposite));  // recorded by the interception, followed by the restore
  EXPECT_EQ(Trace(), (Names{"bind_pipeline:game", "push_constants:addon", "dispatch:addon", "push_descriptors:addon"}));
  const auto push = list_->CommandsOf<cmd::PushConstants>().at(0);
  EXPECT_EQ(push.layout, record->injection_layout);
  EXPECT_EQ(push.layout_param, 0u);
  const auto restore = list_->CommandsOf<cmd::PushDescriptors>().at(0);
  EXPECT_EQ(restore.stages, shader_stage::compute);
  EXPECT_EQ(restore.layout, host::pipeline_layout{});
  EXPECT_EQ(restore.binding, 13u);
  EXPECT_EQ(restore.type, descriptor_type::constant_buffer);
  EXPECT_EQ(restore.descriptors.at(0).range.buffer, host::resource{FakeContext11::kGameBuffer});
}

}  // namespace
}  // namespace vantor::mods_shader_test
