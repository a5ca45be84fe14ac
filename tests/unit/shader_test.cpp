#include "utils/shader/shader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "binding/host_binding.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/pipeline/pipeline.hpp"

namespace {

namespace host = vantor::host;
namespace shader = vantor::utils::shader;
namespace pipeline = vantor::utils::pipeline;
using host::Event;
using host::pipeline_subobject_type;
using shader::CodeSpan;
using vantor::testhost::DeviceCall;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::ShaderCodeWithCrc;
using vantor::testhost::TestHost;
namespace cmd = vantor::testhost::cmd;

constexpr uint32_t kVertexHash = 0x1111AAAA;
constexpr uint32_t kPixelHash = 0x2222BBBB;
constexpr uint32_t kComputeHash = 0x3333CCCC;

// Replacement programs: plain bytes that the fake device keeps a copy of.
const std::vector<uint8_t> kPixelReplacement = {'p', 'i', 'x', 'e', 'l'};
const std::vector<uint8_t> kComputeReplacement = {'c', 'o', 'm', 'p', 'u', 't', 'e'};
const std::vector<uint8_t> kVulkanCompute = {'v', 'k'};
CodeSpan Span(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }
std::vector<uint8_t> Bytes(const vantor::testhost::FakeShader* s) { return s != nullptr ? s->code : std::vector<uint8_t>{}; }

// A pipeline description whose pointed-to data lives as long as it does.
class Description {
 public:
  Description& Shader(pipeline_subobject_type type, uint32_t hash, const char* entry_point = "game_main") {
    codes_.push_back(ShaderCodeWithCrc(hash));
    host::shader_desc desc;
    desc.code = codes_.back().data();
    desc.code_size = codes_.back().size();
    desc.entry_point = entry_point;
    descs_.push_back(desc);
    subobjects_.push_back({type, 1, &descs_.back()});
    return *this;
  }
  const host::pipeline_subobject* data() const { return subobjects_.data(); }
  uint32_t count() const { return static_cast<uint32_t>(subobjects_.size()); }
  const host::shader_desc& desc(size_t i) const { return descs_[i]; }

 private:
  std::deque<std::vector<uint8_t>> codes_;
  std::deque<host::shader_desc> descs_;
  std::vector<host::pipeline_subobject> subobjects_;
};

class UtilsShader : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    shader::ResetForTesting();
    pipeline::ResetForTesting();
  }
  void TearDown() override {
    for (FakeDevice* d : {&d3d12_, &vulkan_}) Fire<Event::destroy_device>(host_, static_cast<host::Device*>(d));
    shader::Attach(0);
    shader::ResetForTesting();
    pipeline::ResetForTesting();
  }

  void Attach() {
    shader::Attach(1);
    for (FakeDevice* d : {&d3d12_, &vulkan_}) Fire<Event::init_device>(host_, static_cast<host::Device*>(d));
  }
  host::pipeline Create(FakeDevice& device, const Description& d) {
    Fire<Event::create_pipeline>(host_, static_cast<host::Device*>(&device), host::pipeline_layout{}, d.count(),
                                 d.data());
    host::pipeline created{};
    EXPECT_TRUE(device.create_pipeline({}, d.count(), d.data(), &created));
    Fire<Event::init_pipeline>(host_, static_cast<host::Device*>(&device), host::pipeline_layout{}, d.count(),
                               d.data(), created);
    return created;
  }
  // The pipelines bound by the add-on (not the game's bind) after a bind event.
  std::vector<cmd::BindPipeline> Bind(FakeDevice& device, host::pipeline_stage stages, host::pipeline p) {
    FakeCommandList list(device);
    Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&list), stages, p);
    return list.CommandsOf<cmd::BindPipeline>();
  }
  const pipeline::PipelineShaderDetails& Details(host::pipeline p) {
    const auto* details = pipeline::GetShaderDetails(p);
    EXPECT_NE(details, nullptr);
    return *details;
  }

  TestHost host_;
  FakeDevice d3d12_{host::device_api::d3d12};
  FakeDevice vulkan_{host::device_api::vulkan};
};

TEST_F(UtilsShader, AttachLogsOnceAndRegistersEveryDevicesTables) {
  auto& sources = shader::Sources();
  sources.compile_time[kPixelHash] = Span(kPixelReplacement);
  sources.runtime[kComputeHash] = Span(kComputeReplacement);
  sources.api_runtime[host::device_api::vulkan][kComputeHash] = Span(kVulkanCompute);
  Attach();
  shader::Attach(1);  // a second attach neither logs nor registers again

  const auto lines = host_.LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "utils::shader attached."), 1);
  EXPECT_EQ(host_.Handlers(static_cast<uint32_t>(Event::init_device)).size(), 1u);
  const std::string d3d12 = std::to_string(reinterpret_cast<uintptr_t>(static_cast<host::Device*>(&d3d12_)));
  EXPECT_TRUE(host_.HasLogLine("utils::shader::OnInitDevice(Hooking device: " + d3d12 + ", api: d3d12)"));
  EXPECT_TRUE(host_.HasLogLine("utils::shader::OnInitDevice(Registered compile-time replacement: 0x2222bbbb)"));
  EXPECT_TRUE(host_.HasLogLine("utils::shader::OnInitDevice(Registered runtime replacement: 0x3333cccc)"));
  // The Vulkan device's API-based entry overrides the general one, with a warning.
  EXPECT_TRUE(host_.HasLogLine("utils::shader::OnInitDevice(Overwriting API-based runtime replacement: 0x3333cccc)"));
  const auto& runtime = shader::SharedData()->runtime;
  EXPECT_EQ(runtime.Get({&vulkan_, kComputeHash}), Span(kVulkanCompute));
  EXPECT_EQ(runtime.Get({&d3d12_, kComputeHash}), Span(kComputeReplacement));
  EXPECT_EQ(shader::SharedData()->compile_time.Get({&d3d12_, kPixelHash}), Span(kPixelReplacement));
}

TEST_F(UtilsShader, CompileTimeReplacementSwapsOnlyTheMatchingShader) {
  shader::Sources().compile_time[kPixelHash] = Span(kPixelReplacement);
  Attach();
  for (FakeDevice* device : {&d3d12_, &vulkan_}) {
    SCOPED_TRACE(shader::DeviceApiName(device->get_api()));
    host_.ClearLog();
    Description d;
    d.Shader(pipeline_subobject_type::vertex_shader, kVertexHash).Shader(pipeline_subobject_type::pixel_shader, kPixelHash);
    const bool changed = shader::OnCreatePipeline(device, {}, d.count(), d.data());
    EXPECT_TRUE(changed);
    EXPECT_EQ(d.desc(0).code_size, ShaderCodeWithCrc(kVertexHash).size());  // untouched
    EXPECT_STREQ(d.desc(0).entry_point, "game_main");
    EXPECT_EQ(d.desc(1).code, kPixelReplacement.data());
    EXPECT_EQ(d.desc(1).code_size, kPixelReplacement.size());
    if (device == &vulkan_) {
      EXPECT_STREQ(d.desc(1).entry_point, "main");
    } else {
      EXPECT_EQ(d.desc(1).entry_point, nullptr);
    }
    std::string address(16, '0');
    snprintf(address.data(), 17, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(kPixelReplacement.data())));
    EXPECT_EQ(host_.LogLines(), (std::vector<std::string>{"utils::shader::OnCreatePipeline(replacing 0x2222bbbb with 5 bytes  at " +
                                                          address + ")"}));
  }
}

// Through the host's events: the record lists the game's hash for the
// replaced shader, which then counts as settled without a second pipeline.
TEST_F(UtilsShader, ShaderReplacedAtCreationIsSettledWithoutRuntimePipeline) {
  shader::Sources().compile_time[kPixelHash] = Span(kPixelReplacement);
  Attach();
  Description d;
  d.Shader(pipeline_subobject_type::vertex_shader, kVertexHash).Shader(pipeline_subobject_type::pixel_shader, kPixelHash);
  const host::pipeline p = Create(d3d12_, d);
  EXPECT_EQ(Bytes(d3d12_.FindPipeline(p)->Shader(pipeline_subobject_type::pixel_shader)), kPixelReplacement);

  std::optional<pipeline::PipelineRecord> record;
  pipeline::SharedData()->pipelines.Visit(p.handle, [&](const pipeline::PipelineRecord& r) { record.emplace(r); });
  ASSERT_TRUE(record);
  ASSERT_EQ(record->shaders.size(), 2u);
  EXPECT_EQ(record->shaders[1].hash, kPixelHash);
  EXPECT_EQ(record->replaced_at_creation, (vantor::utils::HeapVector<uint32_t>{1}));
  EXPECT_EQ(record->details.replacement_settled, 1);
  EXPECT_EQ(record->details.replacement_pipeline, host::pipeline{});

  EXPECT_TRUE(Bind(d3d12_, host::pipeline_stage::all, p).empty());
  const auto answer = shader::GetReplacementPipeline(p);
  EXPECT_TRUE(answer.found);
  EXPECT_EQ(answer.pipeline, host::pipeline{});
}

TEST_F(UtilsShader, RuntimeReplacementIsBuiltAtInitAndBoundForItsStages) {
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  Attach();
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, kComputeHash);
  const host::pipeline p = Create(d3d12_, d);

  const auto& details = Details(p);
  ASSERT_TRUE(details.replacement_pipeline);
  EXPECT_EQ(details.replacement_stages, 0x800u);
  EXPECT_EQ(details.replacement_settled, 1);
  const auto* built = d3d12_.FindPipeline(details.replacement_pipeline);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(Bytes(built->Shader(pipeline_subobject_type::compute_shader)), kComputeReplacement);
  EXPECT_FALSE(built->Shader(pipeline_subobject_type::compute_shader)->entry_point.has_value());  // d3d12: null
  // The game's own pipeline keeps the game's code.
  EXPECT_EQ(Bytes(d3d12_.FindPipeline(p)->Shader(pipeline_subobject_type::compute_shader)), ShaderCodeWithCrc(kComputeHash));

  const struct {
    host::pipeline_stage stages;
    bool replaced;
  } binds[] = {
      {host::pipeline_stage::all, true},             // kind 2 -> 0x800
      {host::pipeline_stage::compute_shader, true},
      {host::pipeline_stage::input_assembler, false},  // no shader stage
      {host::pipeline_stage::pixel_shader, false},     // shares no stage with 0x800
  };
  for (const auto& b : binds) {
    const auto bound = Bind(d3d12_, b.stages, p);
    if (b.replaced) {
      ASSERT_EQ(bound.size(), 1u) << host::to_bits(b.stages);
      EXPECT_EQ(bound[0].pipeline, details.replacement_pipeline);
      EXPECT_EQ(bound[0].stages, b.stages);
    } else {
      EXPECT_TRUE(bound.empty()) << host::to_bits(b.stages);
    }
  }

  // Found through the lookup (with and without the details at hand).
  for (const auto* at_hand : {static_cast<const pipeline::PipelineShaderDetails*>(nullptr), &details}) {
    const auto answer = shader::GetReplacementPipeline(p, at_hand);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.pipeline, details.replacement_pipeline);
    EXPECT_EQ(answer.stages, 0x800u);
  }
  EXPECT_FALSE(shader::GetReplacementPipeline({0x12345}).found);

  // Destroying the game's pipeline destroys its replacement.
  const host::pipeline replacement = details.replacement_pipeline;
  Fire<Event::destroy_pipeline>(host_, static_cast<host::Device*>(&d3d12_), p);
  EXPECT_TRUE(d3d12_.FindPipeline(replacement)->destroyed);
}

// A device that, while it creates a pipeline, asks from another thread for the
// record of a chosen pipeline, and notes whether that lookup had to wait.
class ProbingDevice : public FakeDevice {
 public:
  using FakeDevice::FakeDevice;
  bool create_pipeline(host::pipeline_layout layout, uint32_t count, const host::pipeline_subobject* subobjects,
                       host::pipeline* out) override {
    if (probe_) {
      // Kept until the test joins it: a lookup that waits for a lock held by
      // this thread ends only once the event that holds it has returned.
      lookup_ = std::async(std::launch::async, [this] { return pipeline::SharedData()->pipelines.Contains(probe_.handle); });
      if (lookup_.wait_for(std::chrono::milliseconds(300)) != std::future_status::ready) lookups_waited_ = true;
    }
    return FakeDevice::create_pipeline(layout, count, subobjects, out);
  }
  host::pipeline probe_;
  bool lookups_waited_ = false;
  std::future<bool> lookup_;
};

// The replacement pipeline is created with no lock of the pipeline map held:
// a lookup of the pipeline being initialised (same sub-map) does not wait for
// the host to compile it.
TEST_F(UtilsShader, ReplacementIsCreatedWithoutHoldingTheMapsLock) {
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  ProbingDevice device(host::device_api::d3d12);
  Attach();
  Fire<Event::init_device>(host_, static_cast<host::Device*>(&device));
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, kComputeHash);
  Fire<Event::create_pipeline>(host_, static_cast<host::Device*>(&device), host::pipeline_layout{}, d.count(), d.data());
  host::pipeline game{};
  ASSERT_TRUE(device.FakeDevice::create_pipeline({}, d.count(), d.data(), &game));
  device.probe_ = game;
  Fire<Event::init_pipeline>(host_, static_cast<host::Device*>(&device), host::pipeline_layout{}, d.count(), d.data(),
                             game);
  ASSERT_TRUE(device.lookup_.valid());
  EXPECT_TRUE(device.lookup_.get());
  EXPECT_FALSE(device.lookups_waited_);
  EXPECT_NE(Details(game).replacement_pipeline, host::pipeline{});  // built all the same, during the event
  Fire<Event::destroy_device>(host_, static_cast<host::Device*>(&device));
}

TEST_F(UtilsShader, VulkanReplacementGetsEntryPointMain) {
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  Attach();
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, kComputeHash);
  const host::pipeline p = Create(vulkan_, d);
  const auto* built = vulkan_.FindPipeline(Details(p).replacement_pipeline);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->Shader(pipeline_subobject_type::compute_shader)->entry_point, std::optional<std::string>("main"));
  EXPECT_EQ(Bytes(built->Shader(pipeline_subobject_type::compute_shader)), kComputeReplacement);
}

// A replacement whose creation failed at init is tried again on first use;
// without retained subobjects there is nothing to build it from.
TEST_F(UtilsShader, FailedReplacementIsRetriedOnDemand) {
  for (const bool retain : {false, true}) {
    SCOPED_TRACE(retain ? "retained subobjects" : "no retained subobjects");
    shader::Attach(0);
    shader::ResetForTesting();
    pipeline::ResetForTesting();
    shader::ModuleOptions().retain_subobjects = retain;
    shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
    Attach();
    host_.ClearLog();
    d3d12_.FailCall(DeviceCall::create_pipeline, 1);  // the game's creation passes, the replacement's fails
    Description d;
    d.Shader(pipeline_subobject_type::compute_shader, kComputeHash);
    const host::pipeline p = Create(d3d12_, d);
    EXPECT_TRUE(host_.HasLogLine("utils::shader::PipelineShaderDetails(Failed to replace pipeline)"));
    EXPECT_EQ(Details(p).replacement_settled, 0);

    const auto bound = Bind(d3d12_, host::pipeline_stage::all, p);
    if (retain) {
      ASSERT_EQ(bound.size(), 1u);
      EXPECT_EQ(bound[0].pipeline, Details(p).replacement_pipeline);
      EXPECT_EQ(Details(p).replacement_stages, 0x800u);
      EXPECT_EQ(Bytes(d3d12_.FindPipeline(bound[0].pipeline)->Shader(pipeline_subobject_type::compute_shader)),
                kComputeReplacement);
    } else {
      EXPECT_TRUE(bound.empty());
      EXPECT_EQ(Details(p).replacement_stages, 0u);
    }
    EXPECT_EQ(Details(p).replacement_settled, 1);
    // Settled: a second bind asks nothing new of the device.
    const size_t creations = d3d12_.CountCalls(DeviceCall::create_pipeline, false);
    EXPECT_EQ(Bind(d3d12_, host::pipeline_stage::all, p).size(), bound.size());
    EXPECT_EQ(d3d12_.CountCalls(DeviceCall::create_pipeline, false), creations);
  }
}

// A device whose pipeline creations wait for each other: while `rendezvous`
// is above 1, a creation blocks until that many creations are under way, so
// that threads building the same replacement overlap for certain.
class RendezvousDevice final : public vantor::testhost::FakeObject<vantor::testhost::DeviceUnusedSlots> {
 public:
  explicit RendezvousDevice(FakeDevice& inner) : inner_(inner) {}
  std::atomic<int> rendezvous{0};

  host::device_api get_api() const override { return inner_.get_api(); }
  bool create_pipeline(host::pipeline_layout layout, uint32_t count, const host::pipeline_subobject* subobjects,
                       host::pipeline* out) override {
    if (rendezvous.load() > 1) {
      arrived_.fetch_add(1);
      while (arrived_.load() < rendezvous.load()) std::this_thread::yield();
    }
    return inner_.create_pipeline(layout, count, subobjects, out);
  }
  void destroy_pipeline(host::pipeline handle) override { inner_.destroy_pipeline(handle); }
  // The rest is the inner device's.
  bool create_sampler(const host::sampler_desc& d, host::sampler* o) override { return inner_.create_sampler(d, o); }
  void destroy_sampler(host::sampler h) override { inner_.destroy_sampler(h); }
  bool create_resource(const host::resource_desc& d, const host::subresource_data* i, host::resource_usage u,
                       host::resource* o, void** shared) override {
    return inner_.create_resource(d, i, u, o, shared);
  }
  void destroy_resource(host::resource h) override { inner_.destroy_resource(h); }
  host::resource_desc* get_resource_desc(host::resource_desc* out, host::resource h) const override {
    return inner_.get_resource_desc(out, h);
  }
  bool create_resource_view(host::resource r, host::resource_usage u, const host::resource_view_desc& d,
                            host::resource_view* o) override {
    return inner_.create_resource_view(r, u, d, o);
  }
  void destroy_resource_view(host::resource_view h) override { inner_.destroy_resource_view(h); }
  host::resource* get_resource_from_view(host::resource* out, host::resource_view v) const override {
    return inner_.get_resource_from_view(out, v);
  }
  host::resource_view_desc* get_resource_view_desc(host::resource_view_desc* out,
                                                   host::resource_view v) const override {
    return inner_.get_resource_view_desc(out, v);
  }
  uint64_t get_resource_view_gpu_address(host::resource_view v) const override {
    return inner_.get_resource_view_gpu_address(v);
  }
  bool map_buffer_region(host::resource r, uint64_t o, uint64_t s, host::map_access a, void** d) override {
    return inner_.map_buffer_region(r, o, s, a, d);
  }
  void unmap_buffer_region(host::resource r) override { inner_.unmap_buffer_region(r); }
  bool map_texture_region(host::resource r, uint32_t s, const host::subresource_box* b, host::map_access a,
                          host::subresource_data* d) override {
    return inner_.map_texture_region(r, s, b, a, d);
  }
  void unmap_texture_region(host::resource r, uint32_t s) override { inner_.unmap_texture_region(r, s); }
  void update_buffer_region(const void* d, host::resource r, uint64_t o, uint64_t s) override {
    inner_.update_buffer_region(d, r, o, s);
  }
  void update_texture_region(const host::subresource_data& d, host::resource r, uint32_t s,
                             const host::subresource_box* b) override {
    inner_.update_texture_region(d, r, s, b);
  }
  bool create_pipeline_layout(uint32_t c, const host::pipeline_layout_param* p, host::pipeline_layout* o) override {
    return inner_.create_pipeline_layout(c, p, o);
  }
  void destroy_pipeline_layout(host::pipeline_layout h) override { inner_.destroy_pipeline_layout(h); }
  bool allocate_descriptor_tables(uint32_t c, host::pipeline_layout l, uint32_t p, host::descriptor_table* o) override {
    return inner_.allocate_descriptor_tables(c, l, p, o);
  }
  void free_descriptor_tables(uint32_t c, const host::descriptor_table* t) override { inner_.free_descriptor_tables(c, t); }
  void get_descriptor_heap_offset(host::descriptor_table t, uint32_t b, uint32_t a, host::descriptor_heap* h,
                                  uint32_t* o) const override {
    inner_.get_descriptor_heap_offset(t, b, a, h, o);
  }
  void copy_descriptor_tables(uint32_t c, const host::descriptor_table_copy* p) override {
    inner_.copy_descriptor_tables(c, p);
  }
  void update_descriptor_tables(uint32_t c, const host::descriptor_table_update* u) override {
    inner_.update_descriptor_tables(c, u);
  }

 private:
  FakeDevice& inner_;
  std::atomic<int> arrived_{0};
};

// Two threads building the same replacement at once: the first stored wins,
// the other's pipeline is destroyed, and both answer the stored one.
TEST_F(UtilsShader, ConcurrentOnDemandBuildsKeepTheFirstStored) {
  shader::ModuleOptions().retain_subobjects = true;
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  Attach();
  RendezvousDevice device(d3d12_);
  Fire<Event::init_device>(host_, static_cast<host::Device*>(&device));
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, kComputeHash);
  host::pipeline p{};
  ASSERT_TRUE(d3d12_.create_pipeline({}, d.count(), d.data(), &p));
  d3d12_.FailAlways(DeviceCall::create_pipeline);  // the replacement at init fails
  Fire<Event::init_pipeline>(host_, static_cast<host::Device*>(&device), host::pipeline_layout{}, d.count(), d.data(),
                             p);
  d3d12_.FailAlways(DeviceCall::create_pipeline, false);
  ASSERT_EQ(Details(p).replacement_settled, 0);

  device.rendezvous = 2;
  host::pipeline answers[2];
  std::thread first([&] { answers[0] = shader::GetReplacementPipeline(p).pipeline; });
  std::thread second([&] { answers[1] = shader::GetReplacementPipeline(p).pipeline; });
  first.join();
  second.join();
  const host::pipeline stored = Details(p).replacement_pipeline;
  ASSERT_TRUE(stored);
  EXPECT_EQ(answers[0], stored);
  EXPECT_EQ(answers[1], stored);
  EXPECT_EQ(d3d12_.CountCalls(DeviceCall::create_pipeline), 3u);  // the game's and two builds
  // Live: the game's pipeline and the one stored replacement.
  EXPECT_EQ(d3d12_.LivePipelines(), (std::vector<host::pipeline>{p, stored}));
  Fire<Event::destroy_device>(host_, static_cast<host::Device*>(&device));
}

// Threads creating, binding and destroying replaced pipelines at once, with
// lookups from the draw-time path in between (also run under ThreadSanitizer).
TEST_F(UtilsShader, ConcurrentCreateBindDestroyWithReplacements) {
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  shader::Sources().compile_time[kPixelHash] = Span(kPixelReplacement);
  Attach();
  constexpr int kThreads = 4;
  constexpr int kPipelines = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      FakeCommandList list(d3d12_);
      Description d;
      d.Shader(pipeline_subobject_type::compute_shader, kComputeHash);
      for (int i = 0; i < kPipelines; ++i) {
        const host::pipeline p = Create(d3d12_, d);
        list.ClearCommands();
        Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&list), host::pipeline_stage::all, p);
        const auto bound = list.CommandsOf<cmd::BindPipeline>();
        const auto answer = shader::GetReplacementPipeline(p, pipeline::GetShaderDetails(p));
        if (bound.size() != 1 || !answer.found || bound[0].pipeline != answer.pipeline) ++failures;
        Fire<Event::destroy_pipeline>(host_, static_cast<host::Device*>(&d3d12_), p);
        if (!d3d12_.FindPipeline(answer.pipeline)->destroyed) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Only the game's pipelines are left: every replacement went with its pipeline.
  EXPECT_EQ(d3d12_.LivePipelines().size(), static_cast<size_t>(kThreads * kPipelines));
}

TEST_F(UtilsShader, DestroyingADeviceErasesOnlyItsEntries) {
  shader::ModuleOptions().track_pipelines_by_shader = true;
  shader::Sources().compile_time[kPixelHash] = Span(kPixelReplacement);
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  Attach();
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, kComputeHash);
  const host::pipeline on_d3d12 = Create(d3d12_, d);
  const host::pipeline on_vulkan = Create(vulkan_, d);
  auto* data = shader::SharedData();
  EXPECT_EQ(data->pipelines_by_shader.Get({&d3d12_, kComputeHash}), (shader::PipelineSet{on_d3d12.handle}));

  Fire<Event::destroy_device>(host_, static_cast<host::Device*>(&d3d12_));
  const std::string d3d12 = std::to_string(reinterpret_cast<uintptr_t>(static_cast<host::Device*>(&d3d12_)));
  EXPECT_TRUE(host_.HasLogLine("utils::shader::OnDestroyDevice(" + d3d12 + ")"));
  for (const host::Device* device : {static_cast<host::Device*>(&d3d12_), static_cast<host::Device*>(&vulkan_)}) {
    const bool kept = device == &vulkan_;
    EXPECT_EQ(data->compile_time.Contains({device, kPixelHash}), kept);
    EXPECT_EQ(data->runtime.Contains({device, kComputeHash}), kept);
    EXPECT_EQ(data->pipelines_by_shader.Contains({device, kComputeHash}), kept);
  }

  // A destroyed pipeline leaves the set, and an emptied set leaves the map.
  Fire<Event::destroy_pipeline>(host_, static_cast<host::Device*>(&vulkan_), on_vulkan);
  EXPECT_FALSE(data->pipelines_by_shader.Contains({&vulkan_, kComputeHash}));
}

// Another add-on of the family joined to utils::shader's object, so that the
// block outlives this module's detach; it leaves at the end of the test.
struct OtherAddon {
  static constexpr char kModule = 0;
  const void* module = &kModule;
  vantor::utils::cross_addon::CrossAddonObject object{&Kind()};

  OtherAddon() { EXPECT_TRUE(vantor::utils::cross_addon::Join(object, module)); }
  ~OtherAddon() { vantor::utils::cross_addon::Leave(object, module); }
  OtherAddon(const OtherAddon&) = delete;
  OtherAddon& operator=(const OtherAddon&) = delete;

  static const vantor::utils::cross_addon::SharedObjectKind& Kind() {
    namespace cross_addon = vantor::utils::cross_addon;
    static const cross_addon::SharedObjectKind kind =
        cross_addon::KindOf<shader::ShaderSharedData>(cross_addon::ids::kShader);
    return kind;
  }
};

// The programs of an add-on live in its module: once it detaches (it is being
// unloaded while others of the family stay), no entry of the shared maps may
// point at them, whatever the devices.
TEST_F(UtilsShader, DetachForgetsTheModulesPrograms) {
  static const std::vector<uint8_t> kOther = {'o', 't', 'h', 'e', 'r'};
  shader::Sources().compile_time[kPixelHash] = Span(kPixelReplacement);
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  shader::Sources().api_runtime[host::device_api::vulkan][kComputeHash] = Span(kVulkanCompute);
  Attach();
  auto* data = shader::SharedData();
  // Another add-on of the family stays joined, and an entry it put there stays.
  OtherAddon other;
  ASSERT_EQ(other.object.data, data);
  data->runtime.InsertOrAssign({&d3d12_, kVertexHash}, Span(kOther));
  shader::Attach(0);
  std::vector<std::string> left;
  for (const auto* map : {&data->compile_time, &data->runtime}) {
    map->ForEach([&](const shader::DeviceShaderKey& key, const CodeSpan& code) {
      if (code.data != kOther.data()) left.push_back(std::to_string(key.hash));
    });
  }
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(data->runtime.Get({&d3d12_, kVertexHash}), Span(kOther));
}

// The add-on that stays has programs for the same shaders (it is another copy
// of the add-on, loaded after the devices were made, or registered before
// this one overwrote its entries): the devices keep a replacement for every
// shader it has one for, the one for their API first. (The game's pipelines
// made before, with this module's programs, are the Wine test's: they need
// the staying add-on's pipeline records.)
const std::vector<uint8_t> kOtherPixel = {'P'}, kOtherCompute = {'C'}, kOtherVulkan = {'V'};

// The other add-on's programs, as its own function lists them.
size_t OtherPrograms(shader::FamilyProgram* out, size_t capacity) {
  const shader::FamilyProgram programs[] = {
      {Span(kOtherPixel), kPixelHash, 0, 0, {}},
      {Span(kOtherVulkan), kComputeHash, static_cast<uint32_t>(host::device_api::vulkan), 1, {}},
      {Span(kOtherCompute), kComputeHash, 0, 1, {}},
  };
  for (size_t i = 0; i < std::size(programs) && i < capacity; ++i) out[i] = programs[i];
  return std::size(programs);
}

TEST_F(UtilsShader, DetachHandsTheEntriesToTheProgramsOfAnAddonThatStays) {
  static const std::vector<uint8_t> kOwnVertex = {'v'};
  shader::Sources().compile_time[kPixelHash] = Span(kPixelReplacement);
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  shader::Sources().runtime[kVertexHash] = Span(kOwnVertex);  // the other add-on has none
  shader::Sources().api_runtime[host::device_api::vulkan][kComputeHash] = Span(kVulkanCompute);
  Attach();
  auto* data = shader::SharedData();

  OtherAddon other;
  ASSERT_EQ(other.object.data, data);
  shader::JoinFamily(*data, other.module, &OtherPrograms);

  shader::Attach(0);
  for (FakeDevice* device : {&d3d12_, &vulkan_}) {
    SCOPED_TRACE(device == &d3d12_ ? "d3d12" : "vulkan");
    EXPECT_EQ(data->compile_time.Get({device, kPixelHash}), Span(kOtherPixel));
    EXPECT_EQ(data->runtime.Get({device, kComputeHash}), Span(device == &vulkan_ ? kOtherVulkan : kOtherCompute));
    EXPECT_FALSE(data->runtime.Contains({device, kVertexHash}));
  }

  // When the other add-on leaves too, nothing of either is left.
  shader::WithdrawPrograms(*data, other.module);
  EXPECT_TRUE(data->compile_time.empty());
  EXPECT_TRUE(data->runtime.empty());
}

TEST_F(UtilsShader, SuppressedReplacementRecordsButReplacesNothing) {
  shader::ModuleOptions().suppress_replacement = true;
  shader::Sources().compile_time[kPixelHash] = Span(kPixelReplacement);
  shader::Sources().runtime[kComputeHash] = Span(kComputeReplacement);
  Attach();
  EXPECT_EQ(shader::SharedData()->track_pipelines_by_shader, 1);  // suppressing also tracks
  Description d;
  d.Shader(pipeline_subobject_type::pixel_shader, kPixelHash).Shader(pipeline_subobject_type::compute_shader, kComputeHash);
  const host::pipeline p = Create(d3d12_, d);
  EXPECT_EQ(Bytes(d3d12_.FindPipeline(p)->Shader(pipeline_subobject_type::pixel_shader)), ShaderCodeWithCrc(kPixelHash));
  EXPECT_FALSE(Details(p).replacement_pipeline);
  EXPECT_EQ(d3d12_.LivePipelines().size(), 1u);
  EXPECT_TRUE(shader::SharedData()->pipelines_by_shader.Contains({&d3d12_, kComputeHash}));
}

TEST_F(UtilsShader, KeyHashIsTheFamilysFormula) {
  // FNV-1a of the pointer bytes, then the mixed shader hash.
  const auto* device = reinterpret_cast<const host::Device*>(uintptr_t{0x0000020012345678});
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : {0x78, 0x56, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00}) h = (h ^ b) * 0x100000001b3ull;
  uint64_t k = 0xCBF43926ull * 0xc6a4a7935bd1e995ull;
  k = (k ^ (k >> 47)) * 0xc6a4a7935bd1e995ull;
  EXPECT_EQ(shader::DeviceShaderKeyHash{}({device, 0xCBF43926}), (h ^ k) * 0xc6a4a7935bd1e995ull + 0xe6546b64ull);
}

TEST(ShaderNames, LogNamesOfStagesTypesAndApis) {
  EXPECT_EQ(shader::StageName(0x8F8), "all_shader_stages");
  EXPECT_EQ(shader::StageName(0x100000), "mesh_shader");
  EXPECT_EQ(shader::StageName(0x3), "unknown");
  EXPECT_EQ(shader::SubobjectTypeName(pipeline_subobject_type::raygen_shader), "raygen_shader");
  EXPECT_EQ(shader::SubobjectTypeName(pipeline_subobject_type::flags), "flags");
  EXPECT_EQ(shader::SubobjectTypeName(static_cast<pipeline_subobject_type>(34)), "unknown");
  EXPECT_EQ(shader::DescriptorTypeName(host::descriptor_type::acceleration_structure), "acceleration_structure");
  EXPECT_EQ(shader::DescriptorTypeName(static_cast<host::descriptor_type>(8)), "unknown");
  EXPECT_EQ(shader::DeviceApiName(host::device_api::opengl), "opengl");
  EXPECT_EQ(shader::DeviceApiName(static_cast<host::device_api>(0x1234)), "unknown");
}

}  // namespace
