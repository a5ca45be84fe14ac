/*
 * Drives the pipeline utility through a fake host and checks what it records and which callbacks
 * it runs. A test builds a description, fires create, init, bind or destroy events with it, then
 * reads the record back from the shared data by pipeline handle. The fixture's callbacks append
 * text to one global log, and comparing that log with an expected list checks the order of calls.
 * Create callbacks write into the description itself, so the init that follows sees the changed
 * code. The last test needs no host and checks the deep copy of subobjects on its own.
 */
#include "utils/pipeline/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/host_binding.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "tests/support/heap_in_use.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/pipeline/subobject_copy.hpp"
#include "utils/shader/shader_hash.hpp"

namespace {

namespace host = vantor::host;
namespace pipeline = vantor::utils::pipeline;
using host::Event;
using host::pipeline_subobject_type;
using pipeline::PipelineKind;
using pipeline::PipelineRecord;
using pipeline::PipelineShaderEntry;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::ShaderCodeWithCrc;
using vantor::testhost::TestHost;

// A pipeline description whose pointed-to data lives as long as it does.
class Description {
 public:
  // Takes the code by value and keeps it, so callers may pass temporaries. Empty code is stored as
  // a null pointer with size 0, which gives a shader subobject with a description but no code.
  Description& Shader(pipeline_subobject_type type, std::vector<uint8_t> code, const char* entry_point = nullptr) {
    codes_.push_back(std::move(code));
    host::shader_desc desc;
    desc.code = codes_.back().empty() ? nullptr : codes_.back().data();
    desc.code_size = codes_.back().size();
    desc.entry_point = entry_point;
    descs_.push_back(desc);
    subobjects_.push_back({type, 1, &descs_.back()});
    return *this;
  }
  // Stores the caller's pointer as it is, unlike Shader(), so the data must stay alive until the
  // last event that uses this description.
  Description& Add(pipeline_subobject_type type, uint32_t count, void* data) {
    subobjects_.push_back({type, count, data});
    return *this;
  }
  // The pointer is good until the next Shader() or Add(), which may move the vector's storage, so
  // finish building before firing an event.
  const host::pipeline_subobject* data() const { return subobjects_.data(); }
  uint32_t count() const { return static_cast<uint32_t>(subobjects_.size()); }
  // Counts shader descriptions, not subobjects: one put in with Add() takes no index here, so the
  // two numberings part after it.
  host::shader_desc& desc(size_t i) { return descs_[i]; }

 private:
  // Deques, because push_back leaves the addresses of their elements unchanged. The subobjects
  // point at the descriptions and those point at the code, so with vectors a later Shader() call
  // could leave earlier pointers dangling. For the same reason a copied Description would still
  // point into the one it came from.
  std::deque<std::vector<uint8_t>> codes_;
  std::deque<host::shader_desc> descs_;
  std::vector<host::pipeline_subobject> subobjects_;
};

// What the callbacks saw, in order.
std::mutex calls_mutex;
std::vector<std::string> calls;
// The lock covers the append alone. Tests read and clear the log without it, which holds because
// they fire the logged events from their own thread.
void Record(std::string text) {
  std::lock_guard lock(calls_mutex);
  calls.push_back(std::move(text));
}
void RecordInit(PipelineRecord& record, uint32_t, const host::pipeline_subobject*) {
  // Logs the serial and not the handle, so two pipelines that share a reused handle can be told
  // apart in the log.
  Record("init " + std::to_string(record.serial));
}
void RecordDestroy(const PipelineRecord& record) { Record("destroy " + std::to_string(record.serial)); }
void RecordChange() { Record("change"); }
void RecordBind(host::CommandList*, host::pipeline_stage stages, host::pipeline, PipelineKind kind) {
  // Both values are logged as plain numbers: a bind of the compute stage, bit 0x800, on a compute
  // pipeline reads "bind 2048 kind 2".
  Record("bind " + std::to_string(host::to_bits(stages)) + " kind " + std::to_string(static_cast<int>(kind)));
}

// Swaps the code of every pixel shader, as a compile-time replacement does.
const std::vector<uint8_t> replacement_code = ShaderCodeWithCrc(0x0BADC0DE, "replacement");
bool ReplacePixelShader(host::Device*, host::pipeline_layout, uint32_t count, const host::pipeline_subobject* s) {
  bool changed = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (s[i].type != pipeline_subobject_type::pixel_shader) continue;
    auto* desc = static_cast<host::shader_desc*>(s[i].data);
    // Writes through the subobject's pointer into the caller's description, so the change is still
    // there at init. The replacement bytes are a global, so the pointer outlives the call.
    desc->code = replacement_code.data();
    desc->code_size = replacement_code.size();
    changed = true;
  }
  return changed;
}
// Exists to put an entry in the create list, and to run a creation in which no callback reports a
// change.
bool ChangeNothing(host::Device*, host::pipeline_layout, uint32_t, const host::pipeline_subobject*) { return false; }

class PipelineUtil : public ::testing::Test {
 protected:
  // The log is global and the previous test's teardown still writes to it, so it is cleared here
  // to start each test empty.
  void SetUp() override {
    vantor::binding::ResetForTesting();
    pipeline::EnableShaderHashing();
    pipeline::Attach(1);
    pipeline::AddInitCallback(&RecordInit);
    pipeline::AddDestroyCallback(&RecordDestroy);
    pipeline::AddChangeCallback(&RecordChange);
    calls.clear();
  }
  void TearDown() override {
    // The device goes first, while the utility is still attached and its callbacks are in place,
    // so remaining records leave by the normal device path.
    Fire<Event::destroy_device>(host_, static_cast<host::Device*>(&device_));
    // The removals run whatever the test did, so they must accept a function that was never added
    // or is already gone. Attach(0) below must likewise accept a second call, since some tests
    // detach themselves. A test that adds a callback not named here has to remove it itself.
    pipeline::RemoveInitCallback(&RecordInit);
    pipeline::RemoveDestroyCallback(&RecordDestroy);
    pipeline::RemoveChangeCallback(&RecordChange);
    pipeline::RemoveBindCallback(&RecordBind);
    pipeline::RemoveCreateCallback(&ReplacePixelShader);
    pipeline::RemoveCreateCallback(&ChangeNothing);
    pipeline::Attach(0);
    pipeline::ResetForTesting();
  }

  // create_pipeline then init_pipeline, as the host raises them.
  host::pipeline Create(Description& d, host::pipeline handle = NewHandle()) {
    // Both events get the same array, so whatever a create callback wrote into it is what init
    // receives.
    Fire<Event::create_pipeline>(host_, device(), layout_, d.count(), d.data());
    Fire<Event::init_pipeline>(host_, device(), layout_, d.count(), d.data(), handle);
    return handle;
  }
  // As the default argument of Create() this runs anew at each call, giving a new handle. Passing
  // a handle explicitly is how a test reuses one.
  static host::pipeline NewHandle() { return {vantor::testhost::NextHandle()}; }
  host::Device* device() { return &device_; }
  std::optional<PipelineRecord> RecordOf(host::pipeline p) {
    std::optional<PipelineRecord> copy;
    // The record is copied inside the visit, so the caller holds a snapshot that later events do
    // not change. An empty result means the map has no record for the handle.
    pipeline::SharedData()->pipelines.Visit(p.handle, [&](const PipelineRecord& r) { copy.emplace(r); });
    return copy;
  }

  TestHost host_;
  FakeDevice device_{host::device_api::d3d12};
  host::pipeline_layout layout_{0x1A};
};

// Gives the expected hash from the bytes themselves, for a check where the code in use is the
// replacement and not what the test passed in.
uint32_t Hash(const std::vector<uint8_t>& code) { return vantor::utils::shader::ComputeHash(code.data(), code.size()); }

TEST_F(PipelineUtil, AttachRegistersItsHandlersOnceAndWishesFollowTheLists) {
  EXPECT_TRUE(host_.HasLogLine("PipelineUtil attached."));
  // Counts what is registered with the host for an event, as opposed to the length of the
  // utility's own callback lists.
  auto count = [&](Event e) { return host_.Handlers(static_cast<uint32_t>(e)).size(); };
  EXPECT_EQ(count(Event::init_pipeline), 1u);
  EXPECT_EQ(count(Event::destroy_pipeline), 1u);
  EXPECT_EQ(count(Event::destroy_device), 1u);
  // Create and bind handlers exist at the host just while their lists hold something, which is why
  // these counts go from 0 to 1 and back to 0 in this test.
  EXPECT_EQ(count(Event::create_pipeline), 0u);  // no create callback yet
  EXPECT_EQ(count(Event::bind_pipeline), 0u);

  pipeline::AddCreateCallback(&ChangeNothing);
  pipeline::AddBindCallback(&RecordBind);
  pipeline::AddBindCallback(&RecordBind);  // lists hold a function once
  EXPECT_EQ(count(Event::create_pipeline), 1u);
  EXPECT_EQ(count(Event::bind_pipeline), 1u);
  EXPECT_EQ(pipeline::SharedData()->bind_list.size(), 1u);

  pipeline::Attach(1);  // a later attach registers nothing more
  EXPECT_EQ(count(Event::init_pipeline), 1u);

  pipeline::RemoveCreateCallback(&ChangeNothing);
  // One removal is enough although the function was added twice, because the second add put in no
  // second entry.
  pipeline::RemoveBindCallback(&RecordBind);
  EXPECT_EQ(count(Event::create_pipeline), 0u);
  EXPECT_EQ(count(Event::bind_pipeline), 0u);
}

// The kind comes from the types alone. Types that belong to different kinds, such as vertex with
// ray generation, cancel out to undetermined, while blend state agrees with graphics.
TEST_F(PipelineUtil, KindFollowsTheSubobjectTypes) {
  host::blend_desc blend;
  const struct {
    const char* name;
    std::vector<pipeline_subobject_type> types;
    PipelineKind kind;
  } cases[] = {
      {"compute only", {pipeline_subobject_type::compute_shader}, PipelineKind::compute},
      {"vertex and ray generation",
       {pipeline_subobject_type::vertex_shader, pipeline_subobject_type::raygen_shader},
       PipelineKind::undetermined},
      {"vertex, pixel, blend",
       {pipeline_subobject_type::vertex_shader, pipeline_subobject_type::pixel_shader,
        pipeline_subobject_type::blend_state},
       PipelineKind::graphics},
      {"libraries only", {pipeline_subobject_type::libraries}, PipelineKind::ray_tracing},
      {"dynamic states are ignored", {pipeline_subobject_type::dynamic_pipeline_states}, PipelineKind::undetermined},
  };
  for (const auto& c : cases) {
    Description d;
    uint32_t value = 0;
    for (auto type : c.types) {
      if (host::is_shader_subobject(type)) {
        // Uses the type's number as the hash, so two shaders in one description never share a
        // hash.
        d.Shader(type, ShaderCodeWithCrc(static_cast<uint32_t>(type)));
      } else {
        d.Add(type, 1, type == pipeline_subobject_type::blend_state ? static_cast<void*>(&blend) : &value);
      }
    }
    const auto record = RecordOf(Create(d));
    // Stops the whole test and not just this row, because the next line would dereference an empty
    // optional.
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->kind, c.kind) << c.name;
  }
}

// By the time init runs, the pixel description already points at the replacement, so the expected
// 0x22222222 can come only from the create step, taken before the callback wrote.
TEST_F(PipelineUtil, ShaderReplacedAtCreationKeepsTheGamesHash) {
  pipeline::AddCreateCallback(&ReplacePixelShader);
  Description d;
  const auto vertex = ShaderCodeWithCrc(0x11111111);
  const auto pixel = ShaderCodeWithCrc(0x22222222);
  d.Shader(pipeline_subobject_type::vertex_shader, vertex).Shader(pipeline_subobject_type::pixel_shader, pixel);
  const host::pipeline p = Create(d);

  const auto record = RecordOf(p);
  ASSERT_TRUE(record);
  // An entry is the subobject's position, the hash and the stage bit: vertex at position 0 has 0x8
  // and pixel at position 1 has 0x80.
  EXPECT_EQ(record->shaders, (vantor::utils::HeapVector<PipelineShaderEntry>{{0, 0x11111111, 0x8}, {1, 0x22222222, 0x80}}));
  // Holds positions, not hashes: 1 is the pixel shader, and the untouched vertex shader at 0 is
  // absent.
  EXPECT_EQ(record->replaced_at_creation, (vantor::utils::HeapVector<uint32_t>{1}));
  EXPECT_EQ(d.desc(1).code, replacement_code.data());  // the host got the replacement
  // Stage slots: vertex (slot 0) -> position 0, pixel (slot 4) -> position 1.
  ASSERT_NE(record->ShaderOfSlot(0), nullptr);
  EXPECT_EQ(record->ShaderOfSlot(0)->hash, 0x11111111u);
  ASSERT_NE(record->ShaderOfSlot(4), nullptr);
  EXPECT_EQ(record->ShaderOfSlot(4)->hash, 0x22222222u);
  // A slot whose stage this pipeline lacks gives null, so callers must test the result before
  // using it.
  EXPECT_EQ(record->ShaderOfSlot(5), nullptr);
}

TEST_F(PipelineUtil, CreateThatChangesNothingLeavesNoPendingHashes) {
  pipeline::AddCreateCallback(&ReplacePixelShader);
  Description replaced;
  replaced.Shader(pipeline_subobject_type::pixel_shader, ShaderCodeWithCrc(0x33333333));
  Fire<Event::create_pipeline>(host_, device(), layout_, replaced.count(), replaced.data());  // leaves pending hashes

  // Another creation on the same thread whose callbacks change nothing drops them.
  pipeline::RemoveCreateCallback(&ReplacePixelShader);
  pipeline::AddCreateCallback(&ChangeNothing);
  Description other;
  other.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0x44444444));
  Fire<Event::create_pipeline>(host_, device(), layout_, other.count(), other.data());

  // The first description's init now hashes the code it is given.
  const host::pipeline p = NewHandle();
  Fire<Event::init_pipeline>(host_, device(), layout_, replaced.count(), replaced.data(), p);
  const auto record = RecordOf(p);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->shaders.size(), 1u);
  // The description was changed in place by the first creation, so its code is now the
  // replacement. A hash of 0x33333333 here would mean that the pending hashes had survived the
  // second creation.
  EXPECT_EQ(record->shaders[0].hash, Hash(replacement_code));
  // With nothing pending, init cannot know that a swap took place, so it reports none.
  EXPECT_TRUE(record->replaced_at_creation.empty());
}

TEST_F(PipelineUtil, BadDescriptionsAreRecordedWithoutTheirShaders) {
  Description d;
  d.Shader(pipeline_subobject_type::vertex_shader, {});             // no code
  d.Add(pipeline_subobject_type::pixel_shader, 1, nullptr);         // no description
  d.Shader(pipeline_subobject_type::raygen_shader, {1, 2, 3});      // not hashed
  d.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0x55555555));
  // Now the pointer is not null but the size is 0, so the size has to be checked before the bytes
  // are read: this address is not readable data.
  d.desc(0).code = reinterpret_cast<const void*>(0x1000);            // code without size
  const auto record = RecordOf(Create(d));
  ASSERT_TRUE(record);
  // The three subobjects before it are left out, yet the compute shader keeps position 3.
  // Positions count all subobjects and not just the recorded shaders.
  EXPECT_EQ(record->shaders, (vantor::utils::HeapVector<PipelineShaderEntry>{{3, 0x55555555, 0x800}}));

  const host::pipeline empty = NewHandle();
  // The count says three but the array is null, so the count alone must not start a walk. A record
  // is still made, with no shaders.
  Fire<Event::init_pipeline>(host_, device(), layout_, 3u, static_cast<const host::pipeline_subobject*>(nullptr),
                             empty);
  const auto empty_record = RecordOf(empty);
  ASSERT_TRUE(empty_record);
  EXPECT_TRUE(empty_record->shaders.empty());
  EXPECT_EQ(empty_record->kind, PipelineKind::undetermined);
}

TEST_F(PipelineUtil, BindPassesTheKindOfTheStagesOrOfTheRecord) {
  pipeline::AddBindCallback(&RecordBind);
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0x66666666));
  const host::pipeline compute = Create(d);
  FakeCommandList cmd(device_);
  // Drops the init line that Create() logged, so the list below holds binds alone.
  calls.clear();
  // Covers all stages and so names no single kind. This is the case where the record decides:
  // compute for the known handle, 0 for one without a record.
  const host::pipeline_stage all = host::pipeline_stage::all;
  Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&cmd), all, compute);
  Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&cmd), all, NewHandle());  // no record
  Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&cmd), host::pipeline_stage::compute_shader,
                             NewHandle());
  Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&cmd), host::pipeline_stage::pixel_shader,
                             NewHandle());
  Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&cmd), host::pipeline_stage::all_ray_tracing,
                             NewHandle());
  Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&cmd), host::pipeline_stage::input_assembler,
                             NewHandle());
  // The last four handles have no record, so their kinds come from the stage bits: 2048 is compute
  // and gives 2, 128 is pixel and gives 1, 2097152 is ray tracing and gives 3, and 2 is the input
  // assembler and gives 1.
  EXPECT_EQ(calls, (std::vector<std::string>{"bind 2147483647 kind 2", "bind 2147483647 kind 0", "bind 2048 kind 2",
                                             "bind 128 kind 1", "bind 2097152 kind 3", "bind 2 kind 1"}));
  EXPECT_TRUE(cmd.Commands().empty());  // nothing re-bound without a replacement
}

TEST_F(PipelineUtil, ReusedHandleRunsDestroyThenInitThenChange) {
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0x77777777));
  const host::pipeline p = Create(d);
  // Read now, because the second creation replaces the record under the same handle.
  const uint64_t first = RecordOf(p)->serial;
  Description again;
  again.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0x88888888));
  // No destroy event comes in between. Init itself has to notice the old record and retire it.
  Create(again, p);
  const uint64_t second = RecordOf(p)->serial;
  EXPECT_GT(second, first);
  // The first init logs no change, since it took nothing away. The reuse logs the old serial's
  // destroy before the new init, so a callback can drop what it kept for the handle before it is
  // filled again, then one change.
  EXPECT_EQ(calls, (std::vector<std::string>{"init " + std::to_string(first), "destroy " + std::to_string(first),
                                             "init " + std::to_string(second), "change"}));
  EXPECT_EQ(RecordOf(p)->shaders[0].hash, 0x88888888u);
}

TEST_F(PipelineUtil, DestroyRunsTheCallbacksOnACopyThenErases) {
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0x99999999));
  const host::pipeline p = Create(d);
  // Has to be read before the destroy event, after which there is no record to ask.
  const uint64_t serial = RecordOf(p)->serial;
  EXPECT_EQ(pipeline::GetPipelineLayout(p), layout_);
  EXPECT_NE(pipeline::GetShaderDetails(p), nullptr);
  calls.clear();

  Fire<Event::destroy_pipeline>(host_, device(), p);
  EXPECT_EQ(calls, (std::vector<std::string>{"destroy " + std::to_string(serial), "change"}));
  EXPECT_FALSE(RecordOf(p));
  // Lookups of a missing handle answer with an empty layout and a null pointer.
  EXPECT_EQ(pipeline::GetPipelineLayout(p), host::pipeline_layout{});
  EXPECT_EQ(pipeline::GetShaderDetails(p), nullptr);

  calls.clear();
  Fire<Event::destroy_pipeline>(host_, device(), p);  // unknown now: only the change list runs
  EXPECT_EQ(calls, (std::vector<std::string>{"change"}));
}

TEST_F(PipelineUtil, SkippedRecordsAreLeftAlone) {
  pipeline::AddBindCallback(&RecordBind);
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0xAAAAAAAA));
  const host::pipeline p = Create(d);
  // The pointer leads into the stored record and not to a copy, so the flag takes effect for the
  // lookups and events that follow.
  pipeline::GetShaderDetails(p)->hidden_from_lookups = 1;
  EXPECT_EQ(pipeline::GetPipelineLayout(p), host::pipeline_layout{});
  FakeCommandList cmd(device_);
  calls.clear();
  Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&cmd), host::pipeline_stage::all, p);
  Fire<Event::destroy_pipeline>(host_, device(), p);
  // The bind keeps kind 0 (the record is not consulted); no destroy callback.
  EXPECT_EQ(calls, (std::vector<std::string>{"bind 2147483647 kind 0", "change"}));
  // Hiding a record silences its destroy callback but does not keep it alive.
  EXPECT_FALSE(RecordOf(p));
}

// Pipelines alive when their device goes get the destroy callbacks (what hangs
// on them, such as replacement pipelines and match tables, must go too), then
// the change callbacks once; other devices' records stay.
TEST_F(PipelineUtil, DestroyingADeviceErasesOnlyItsRecordsWithTheirCallbacks) {
  FakeDevice other(host::device_api::d3d12);
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0xBBBBBBBB));
  const host::pipeline mine = Create(d);
  const uint64_t serial = pipeline::SharedData()->pipelines.Get(mine.handle)->serial;
  const host::pipeline theirs = NewHandle();
  // Same description and layout, another device: the device given at init is what ties a record to
  // its owner.
  Fire<Event::init_pipeline>(host_, static_cast<host::Device*>(&other), layout_, d.count(), d.data(), theirs);
  calls.clear();
  Fire<Event::destroy_device>(host_, device());
  EXPECT_FALSE(RecordOf(mine));
  EXPECT_TRUE(RecordOf(theirs));
  EXPECT_EQ(calls, (std::vector<std::string>{"destroy " + std::to_string(serial), "change"}));
  // The fixture's teardown ends device_ alone, so the test ends the second device itself and
  // checks that its record goes with it.
  Fire<Event::destroy_device>(host_, static_cast<host::Device*>(&other));
  EXPECT_FALSE(RecordOf(theirs));
}

// Retained subobjects with keep-destroyed on: the record outlives its
// pipeline, emptied, until its device goes.
void RetainCopy(PipelineRecord& record, uint32_t count, const host::pipeline_subobject* subobjects) {
  record.details.subobjects = pipeline::CopySubobjects(count, subobjects);
  // A made-up handle that is not zero, so a test can see whether the field was cleared or whether
  // a destroy call was made for it.
  record.details.replacement_pipeline = {0xDEAD};
}
TEST_F(PipelineUtil, KeptRecordsOutliveTheirPipelineEmptied) {
  pipeline::EnableKeepDestroyedRecords();
  pipeline::AddInitCallback(&RetainCopy);
  Description d;
  d.Shader(pipeline_subobject_type::compute_shader, ShaderCodeWithCrc(0xCCCCCCCC));
  const host::pipeline p = Create(d);
  Fire<Event::destroy_pipeline>(host_, device(), p);
  // TearDown() does not know this callback, so it would otherwise stay in the list.
  pipeline::RemoveInitCallback(&RetainCopy);
  const auto record = RecordOf(p);
  ASSERT_TRUE(record);
  // Being emptied covers the shader entries, the slot table and the replacement handle. The
  // retained subobjects are what stays.
  EXPECT_TRUE(record->shaders.empty());
  EXPECT_EQ(record->stage_slots_ready, 0);
  EXPECT_EQ(record->details.subobjects.size(), 1u);
  EXPECT_EQ(record->details.replacement_pipeline, host::pipeline{});
}

// The family's last leave while the device lives: nobody sees those pipelines
// destroyed any more, so the records and what they own on the heap (the
// subobject copies, here 8 MB of code) go at once. Their replacement pipelines
// are left to the device: command lists recorded before the unload may still
// bind them after it.
TEST_F(PipelineUtil, LastLeaveFreesTheRecordsOfLivePipelines) {
  // Measured before the first copy is made, as the baseline for both heap checks.
  const size_t before = vantor::test_support::HeapInUse();
  pipeline::AddInitCallback(&RetainCopy);
  std::vector<host::pipeline> pipelines;
  for (uint32_t i = 0; i < 4; ++i) {
    Description d;
    std::vector<uint8_t> code = ShaderCodeWithCrc(0xD0000000 + i);
    // Growing the vector keeps the generated bytes at the front and pads to 2 MB. Four pipelines
    // make the 8 MB that the check below looks for.
    code.resize(2 * 1024 * 1024, 0x5A);
    d.Shader(pipeline_subobject_type::compute_shader, std::move(code));
    // The description and its code die at the end of each round, so the memory still in use after
    // the loop belongs to the records' copies.
    pipelines.push_back(Create(d));
  }
  pipeline::RemoveInitCallback(&RetainCopy);
  ASSERT_EQ(RecordOf(pipelines[0])->details.subobjects.size(), 1u);
  ASSERT_GT(vantor::test_support::HeapInUse(), before + 8 * 1024 * 1024);
  pipeline::Attach(0);
  const pipeline::PipelineSharedData* data = pipeline::SharedData();
  // After the last member leaves, the shared block may be gone or merely empty, and both are
  // accepted.
  EXPECT_TRUE(data == nullptr || data->pipelines.empty());
  // Allows 1 MB over the baseline for unrelated allocations, far less than even one retained copy
  // of 2 MB.
  EXPECT_LT(vantor::test_support::HeapInUse(), before + 1024 * 1024);
  // The records carried a replacement handle from RetainCopy, so a utility that destroyed
  // replacements on leaving would show up as calls here.
  EXPECT_EQ(device_.CountCalls(vantor::testhost::DeviceCall::destroy_pipeline, false), 0u);
}

// Several threads creating, binding and destroying pipelines at once, some
// handles shared between them (also run under ThreadSanitizer).
void ReplaceNothing(pipeline::ReplacementResult& result, host::CommandList*, host::pipeline_stage, host::pipeline,
                    PipelineKind, const PipelineRecord* record) {
  // Reads a field of the record during a bind, so that access runs alongside the creations and
  // destructions on other threads.
  result.handled = record == nullptr || record->stage_slots_ready != 0;
}
// Does nothing. It keeps the bind list filled so that binds have a callback to run, without the
// log's lock slowing the threads into step.
void CountBind(host::CommandList*, host::pipeline_stage, host::pipeline, PipelineKind) {}
// An add-on leaving while others of the family stay: the lists outlive its
// code, so its detach takes every callback it put there out of them, whatever
// the order in which its utilities detach.
TEST_F(PipelineUtil, DetachWithdrawsTheModulesCallbacksWhileTheFamilyStays) {
  namespace cross_addon = vantor::utils::cross_addon;
  // Its address serves as the identity of a second module, so its value does not matter.
  static const char other_module = 0;
  static const cross_addon::SharedObjectKind kind =
      cross_addon::KindOf<pipeline::PipelineSharedData>(cross_addon::ids::kPipelineUtil);
  cross_addon::CrossAddonObject other(&kind);
  // With a second member joined, the detach below is not the last leave and the shared data stays
  // readable.
  ASSERT_TRUE(cross_addon::Join(other, &other_module));
  auto* data = static_cast<pipeline::PipelineSharedData*>(other.data);
  // If this were a different block, the empty lists checked below would prove nothing about the
  // utility's own.
  ASSERT_EQ(data, pipeline::SharedData());
  pipeline::AddCreateCallback(&ChangeNothing);
  pipeline::AddBindCallback(&RecordBind);
  pipeline::AddReplacementCallback(&ReplaceNothing);
  // Three callbacks come from SetUp() and three were added above. The check makes sure there is
  // something to withdraw.
  ASSERT_EQ(data->init_list.size() + data->destroy_list.size() + data->change_list.size() + data->create_list.size() +
                data->bind_list.size() + data->replacement_list.size(),
            6u);

  pipeline::Attach(0);
  EXPECT_TRUE(data->init_list.empty());
  EXPECT_TRUE(data->destroy_list.empty());
  EXPECT_TRUE(data->change_list.empty());
  EXPECT_TRUE(data->create_list.empty());
  EXPECT_TRUE(data->bind_list.empty());
  EXPECT_TRUE(data->replacement_list.empty());
  // Comes after the checks because this may be the last leave, after which data must not be used.
  cross_addon::Leave(other, &other_module);
}

TEST_F(PipelineUtil, ConcurrentCreateBindDestroy) {
  pipeline::AddReplacementCallback(&ReplaceNothing);
  pipeline::AddBindCallback(&CountBind);
  pipeline::RemoveInitCallback(&RecordInit);  // keep the test's own log out of the hot loop
  pipeline::RemoveDestroyCallback(&RecordDestroy);
  pipeline::RemoveChangeCallback(&RecordChange);
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it. The rest is captured by
    // reference, which holds because the threads are joined before the test returns.
    threads.emplace_back([&, t] {
      FakeCommandList cmd(device_);
      Description d;
      d.Shader(pipeline_subobject_type::vertex_shader, ShaderCodeWithCrc(0x1000 + t))
          .Shader(pipeline_subobject_type::pixel_shader, ShaderCodeWithCrc(0x2000 + t));
      for (uint64_t i = 0; i < 300; ++i) {
        // Sixteen handles, 0x7000000 to 0x700000F, which the threads all use: round 17 gives
        // 0x7000001.
        const host::pipeline p{0x7000000 + (i % 16)};  // shared between threads
        // Private handles: thread 1 in round 5 gets 0x8000000 + 1005. With 300 rounds and steps of
        // 1000 the threads' ranges cannot meet, and they lie above the shared ones.
        const host::pipeline own{0x8000000 + static_cast<uint64_t>(t) * 1000 + i};
        // Calls the handlers directly instead of firing events, so the create step runs even
        // though no create callback is listed.
        pipeline::OnCreatePipeline(device(), layout_, d.count(), d.data());
        pipeline::OnInitPipeline(device(), layout_, d.count(), d.data(), own);
        // Often finds a record already under this handle, so the reuse path runs while other
        // threads bind or destroy the same handle.
        pipeline::OnInitPipeline(device(), layout_, d.count(), d.data(), p);
        pipeline::OnBindPipeline(&cmd, host::pipeline_stage::all, p);
        pipeline::OnBindPipeline(&cmd, host::pipeline_stage::pixel_shader, own);
        (void)pipeline::GetPipelineLayout(p);
        pipeline::OnDestroyPipeline(device(), own);
        // One round in five destroys the shared handle, so destruction races with use while some
        // records remain for the check at the end.
        if (i % 5 == 0) pipeline::OnDestroyPipeline(device(), p);
      }
    });
  }
  // Joining comes before the callbacks are removed and the records are walked, so both happen with
  // no other thread at work.
  for (auto& thread : threads) thread.join();
  pipeline::RemoveReplacementCallback(&ReplaceNothing);
  pipeline::RemoveBindCallback(&CountBind);
  size_t left = 0;
  pipeline::SharedData()->pipelines.ForEach([&](uint64_t key, const PipelineRecord& r) {
    if (r.device != device()) return;
    ++left;
    EXPECT_GE(key, 0x7000000u);
    EXPECT_LT(key, 0x7000010u);  // only shared handles can be left
    // Each thread's description has two shaders, so any other count would mean a record was left
    // half filled.
    EXPECT_EQ(r.shaders.size(), 2u);
  });
  EXPECT_LE(left, 16u);
}

// The copy holds its own bytes for every type it understands, none for the
// others, and frees exactly what it made (LeakSanitizer checks the rest).
TEST(SubobjectCopy, CopiesEveryKnownTypeDeeply) {
  std::vector<uint8_t> code = {1, 2, 3, 4, 5};
  std::string entry = "main_cs";
  host::shader_desc shader;
  shader.code = code.data();
  shader.code_size = code.size();
  shader.entry_point = entry.c_str();
  host::shader_desc empty_entry;
  empty_entry.code = code.data();
  empty_entry.code_size = code.size();
  empty_entry.entry_point = "";
  std::string semantic = "TEXCOORD";
  host::input_element elements[2];
  elements[0].semantic = semantic.c_str();
  // A null name must stay null in the copy, and must not be measured as a string.
  elements[1].semantic = nullptr;
  elements[1].offset = 16;
  host::blend_desc blend;
  // One field is set in each fixed-size state, so a copy that merely held default values would
  // fail the checks below.
  blend.blend_constant[2] = 0.5f;
  host::rasterizer_desc raster;
  raster.depth_bias = 2.0f;
  host::depth_stencil_desc depth;
  depth.front_stencil_read_mask = 7;
  uint32_t formats[3] = {10, 11, 12};
  host::pipeline libraries[2] = {{1}, {2}};
  host::shader_group groups[1];
  groups[0].shader_index = 4;
  uint32_t unknown_data = 9;

  const std::vector<host::pipeline_subobject> original = {
      {pipeline_subobject_type::compute_shader, 1, &shader},
      {pipeline_subobject_type::miss_shader, 1, &empty_entry},
      {pipeline_subobject_type::input_layout, 2, elements},
      {pipeline_subobject_type::blend_state, 1, &blend},
      {pipeline_subobject_type::rasterizer_state, 1, &raster},
      {pipeline_subobject_type::depth_stencil_state, 1, &depth},
      {pipeline_subobject_type::render_target_formats, 3, formats},
      {pipeline_subobject_type::libraries, 2, libraries},
      {pipeline_subobject_type::shader_groups, 1, groups},
      {pipeline_subobject_type::unknown, 1, &unknown_data},
      {pipeline_subobject_type::pixel_shader, 1, nullptr},
  };
  auto copy = pipeline::CopySubobjects(static_cast<uint32_t>(original.size()), original.data());
  // The originals change or go; the copy does not follow.
  code.assign(code.size(), 0xFF);
  // Overwriting at the same length reuses the same buffer, so a copy that had kept the old pointer
  // would now read the new letters.
  entry.assign(entry.size(), 'x');
  semantic.assign(semantic.size(), 'y');
  formats[1] = 0;

  ASSERT_EQ(copy.size(), original.size());
  for (size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy[i].type, original[i].type);
    EXPECT_EQ(copy[i].count, original[i].count);
  }
  // Refers into the copy and is read again after the code is swapped, so ReplaceShaderCode has to
  // update this description in place.
  const auto& s = *static_cast<const host::shader_desc*>(copy[0].data);
  ASSERT_EQ(s.code_size, 5u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(s.code), static_cast<const uint8_t*>(s.code) + 5),
            (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_STREQ(s.entry_point, "main_cs");
  EXPECT_EQ(static_cast<const host::shader_desc*>(copy[1].data)->entry_point, nullptr);
  const auto* e = static_cast<const host::input_element*>(copy[2].data);
  EXPECT_STREQ(e[0].semantic, "TEXCOORD");
  EXPECT_NE(e[0].semantic, semantic.c_str());
  EXPECT_EQ(e[1].semantic, nullptr);
  EXPECT_EQ(e[1].offset, 16u);
  EXPECT_EQ(static_cast<const host::blend_desc*>(copy[3].data)->blend_constant[2], 0.5f);
  EXPECT_EQ(static_cast<const host::rasterizer_desc*>(copy[4].data)->depth_bias, 2.0f);
  EXPECT_EQ(static_cast<const host::depth_stencil_desc*>(copy[5].data)->front_stencil_read_mask, 7);
  EXPECT_EQ(static_cast<const uint32_t*>(copy[6].data)[1], 11u);
  EXPECT_EQ(static_cast<const host::pipeline*>(copy[7].data)[1], host::pipeline{2});
  EXPECT_EQ(static_cast<const host::shader_group*>(copy[8].data)->shader_index, 4u);
  // Type and count survive but the data is null, because the size of an unknown type's data cannot
  // be known.
  EXPECT_EQ(copy[9].data, nullptr);
  EXPECT_EQ(copy[10].data, nullptr);

  // Swapping the code of the copy's shader leaves the original alone.
  const std::vector<uint8_t> replacement = {9, 9};
  // With true as the last argument the entry point becomes "main". With false, as in the next
  // call, it is left as it was.
  EXPECT_TRUE(pipeline::ReplaceShaderCode(copy, 0, replacement.data(), replacement.size(), true));
  EXPECT_EQ(s.code_size, 2u);
  EXPECT_STREQ(s.entry_point, "main");
  EXPECT_TRUE(pipeline::ReplaceShaderCode(copy, 1, replacement.data(), replacement.size(), false));
  EXPECT_EQ(static_cast<const host::shader_desc*>(copy[1].data)->entry_point, nullptr);
  // The three refusals are a blend state that is no shader, a shader subobject with null data, and
  // index 99 in a list of eleven.
  EXPECT_FALSE(pipeline::ReplaceShaderCode(copy, 3, replacement.data(), replacement.size(), false));
  EXPECT_FALSE(pipeline::ReplaceShaderCode(copy, 10, replacement.data(), replacement.size(), false));
  EXPECT_FALSE(pipeline::ReplaceShaderCode(copy, 99, replacement.data(), replacement.size(), false));

  // Also empties the list, so nothing is left that points at the freed memory. The references
  // taken from the copy above are dead from here on.
  pipeline::FreeSubobjects(copy);
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(pipeline::CopySubobjects(0, nullptr).empty());
}

}  // namespace
