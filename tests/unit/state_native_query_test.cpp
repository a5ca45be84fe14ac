// The Direct3D 9/10/11 state queries of the snapshot, driven through fakes of
// the native backend's stand-in interfaces. The fakes count the references
// they hand out, so every test also checks that each returned object was
// released exactly once.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "platform/d3d_state.hpp"

namespace vantor::platform {
namespace {

// References handed out and not yet given back, per handle.
class References {
 public:
  // Handle 0 passes through uncounted, because a slot with nothing bound hands out no reference
  // and needs no release. A handle given twice, as two queries on one buffer would do, has to come
  // back twice.
  uint64_t Give(uint64_t handle) {
    if (handle != 0) ++outstanding_[handle];
    return handle;
  }
  // A release without a matching Give is counted apart instead of taking the count below zero;
  // otherwise a later Give of the same handle would cancel it out and hide it. Releasing 0 lands
  // here too, since Give makes no entry for it.
  void Take(uint64_t handle) {
    auto it = outstanding_.find(handle);
    if (it == outstanding_.end() || it->second == 0) {
      ++bad_releases_;
      return;
    }
    --it->second;
  }
  // Both directions have to hold: nothing still held, and nothing released that was not handed
  // out.
  bool Balanced() const {
    for (const auto& [handle, count] : outstanding_)
      if (count != 0) return false;
    return bad_releases_ == 0;
  }
  size_t Handed() const { return outstanding_.size(); }

 private:
  std::map<uint64_t, int> outstanding_;
  int bad_releases_ = 0;
};

// The sets and flags below choose what the device reports or refuses; the counters at the end
// record what it was asked.
class FakeDevice9 final : public d3d::Device9 {
 public:
  References refs;
  std::set<std::pair<uint32_t, uint32_t>> failing_sampler_states;
  bool caps_ok = true;
  uint32_t max_streams = 4;
  std::set<uint32_t> failing_streams;
  uint64_t index_buffer = 0;
  uint32_t index_format = 0;

  // The value encodes its own origin, so a state stored under the wrong sampler or type shows up:
  // sampler 258 with type 13 gives 25813.
  bool GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) override {
    // Recorded before the failure check, so a sampler whose query is refused still counts as
    // asked.
    asked_samplers.insert(sampler);
    if (failing_sampler_states.count({sampler, type})) return false;
    *value = sampler * 100 + type;
    return true;
  }
  // The count is written even when the call fails. A query that looked at the number and not at
  // the result would go on to ask for four streams.
  bool GetMaxStreams(uint32_t* count) override {
    *count = max_streams;
    return caps_ok;
  }
  bool GetStreamSource(uint32_t stream, uint64_t* buffer, uint32_t* offset, uint32_t* stride) override {
    ++stream_queries;
    // A refused stream returns before Give, so its caller has nothing to release.
    if (failing_streams.count(stream)) return false;
    *buffer = refs.Give(stream == 2 ? 0 : 0x5000 + stream);  // stream 2 has nothing bound
    *offset = stream * 16;
    *stride = 32;
    return true;
  }
  bool GetIndices(uint64_t* buffer) override {
    *buffer = refs.Give(index_buffer);
    return true;
  }
  // The format must be asked of the very buffer that GetIndices handed out.
  bool GetIndexBufferFormat(uint64_t buffer, uint32_t* format) override {
    EXPECT_EQ(buffer, index_buffer);
    *format = index_format;
    return true;
  }
  void Release(uint64_t object) override { refs.Take(object); }

  std::set<uint32_t> asked_samplers;
  uint32_t stream_queries = 0;
};

TEST(StateNativeQuery, D3D9CollectsSamplerStatesStreamsAndIndices) {
  FakeDevice9 device;
  // One failure lies in the low sampler range and one in the range from 256 up, so skipping is
  // covered in both.
  device.failing_sampler_states = {{3, 7}, {258, 1}};
  // Stream 1 fails in the middle, so the checks on streams 2 and 3 show that the query carries on
  // after a failure.
  device.failing_streams = {1};
  device.index_buffer = 0x9000;
  device.index_format = kD3D9FormatIndex16;

  D3D9NativeState state;
  // The query takes the interface's address as an integer. The cast to d3d::Device9 has to come
  // first, because it yields the address of that base part, whatever the layout of the fake.
  ASSERT_TRUE(QueryD3D9State(reinterpret_cast<uint64_t>(static_cast<d3d::Device9*>(&device)), &state));

  // Samplers 0-15 and 256-260, types 1-13, minus the two that failed.
  std::set<uint32_t> expected_samplers;
  for (uint32_t s = 0; s < 16; ++s) expected_samplers.insert(s);
  for (uint32_t s = 256; s <= 260; ++s) expected_samplers.insert(s);
  EXPECT_EQ(device.asked_samplers, expected_samplers);
  // 16 + 5 samplers times 13 types make 273, less the two refused ones 271. Refused states take no
  // entry, so the list stays dense.
  ASSERT_EQ(state.sampler_state_count, 21u * 13u - 2u);
  std::set<std::tuple<uint32_t, uint32_t>> seen;
  for (uint32_t i = 0; i < state.sampler_state_count; ++i) {
    const auto& s = state.sampler_states[i];
    EXPECT_GE(s.type, 1u);
    EXPECT_LE(s.type, 13u);
    EXPECT_EQ(s.value, s.sampler * 100 + s.type);
    seen.insert({s.sampler, s.type});
  }
  EXPECT_EQ(seen.count({3, 7}), 0u);
  EXPECT_EQ(seen.count({258, 1}), 0u);
  // The very last pair: both ranges include their upper end.
  EXPECT_EQ(seen.count({260, 13}), 1u);

  // Streams below the maximum; a failed query leaves its entry absent.
  EXPECT_EQ(state.stream_count, 4u);
  EXPECT_EQ(device.stream_queries, 4u);
  EXPECT_EQ(state.streams[0].present, 1);
  EXPECT_EQ(state.streams[0].buffer, 0x5000u);
  EXPECT_EQ(state.streams[1].present, 0);
  // Stream 2 answered with buffer 0 and is present, unlike stream 1, whose query failed. The
  // present flag is what tells "nothing bound" from "not known".
  EXPECT_EQ(state.streams[2].present, 1);
  EXPECT_EQ(state.streams[2].buffer, 0u);
  EXPECT_EQ(state.streams[3].offset, 48u);
  EXPECT_EQ(state.streams[3].stride, 32u);

  EXPECT_EQ(state.index_buffer.buffer, 0x9000u);
  EXPECT_EQ(state.index_buffer.index_size, 2u);
  // The state still holds the handles at this point, yet the references are all back: a snapshot
  // stores plain handles and keeps nothing alive.
  EXPECT_TRUE(device.refs.Balanced());
}

TEST(StateNativeQuery, D3D9IndexSizeAndStreamLimits) {
  FakeDevice9 device;
  device.index_buffer = 0x9000;
  device.index_format = 102;  // D3DFMT_INDEX32
  device.max_streams = 40;    // more than Direct3D 9 has: clamped

  D3D9NativeState state;
  ASSERT_TRUE(QueryD3D9State(reinterpret_cast<uint64_t>(static_cast<d3d::Device9*>(&device)), &state));
  EXPECT_EQ(state.index_buffer.index_size, 4u);
  EXPECT_EQ(state.stream_count, kD3D9MaxStreams);
  EXPECT_TRUE(device.refs.Balanced());

  // Without caps no stream is asked for; without index buffer the size stays 0.
  FakeDevice9 bare;
  bare.caps_ok = false;
  // The same state object goes in again, still holding index buffer 0x9000 and the clamped
  // streams. The zeros checked below therefore also prove that a query clears what an earlier one
  // left.
  ASSERT_TRUE(QueryD3D9State(reinterpret_cast<uint64_t>(static_cast<d3d::Device9*>(&bare)), &state));
  EXPECT_EQ(bare.stream_queries, 0u);
  EXPECT_EQ(state.stream_count, 0u);
  EXPECT_EQ(state.index_buffer.buffer, 0u);
  EXPECT_EQ(state.index_buffer.index_size, 0u);

  // A null device is refused with false.
  EXPECT_FALSE(QueryD3D9State(0, &state));
}

// Stage bindings of the D3D10/11 fakes: handles encode stage and slot.
constexpr uint64_t ConstantBuffer(NativeStage stage, uint32_t slot) {
  // Stages lie 0x100 apart, more than the 128 slots used at most, so no two pairs of stage and
  // slot share a handle. Pixel is stage 4, so its slot 13 gives 0x1040D.
  return 0x10000 + static_cast<uint64_t>(stage) * 0x100 + slot;
}
// The base differs per kind of object, so a view that ends up among buffers or samplers cannot
// pass for one of them.
constexpr uint64_t ShaderResource(NativeStage stage, uint32_t slot) {
  return 0x20000 + static_cast<uint64_t>(stage) * 0x100 + slot;
}
constexpr uint64_t Sampler(NativeStage stage, uint32_t slot) {
  return 0x30000 + static_cast<uint64_t>(stage) * 0x100 + slot;
}

// What both D3D10 and D3D11 fakes bind: constant buffers at slots 0 and 13,
// views at 0 and 127, a sampler at 15, three vertex buffers and an index buffer.
template <class Base>
class FakeStageQueries : public Base {
 public:
  References refs;
  uint32_t index_format = kDxgiFormatR16Uint;
  std::set<NativeStage> asked_stages;

  void IAGetVertexBuffers(uint32_t start, uint32_t count, uint64_t* buffers, uint32_t* strides,
                          uint32_t* offsets) override {
    EXPECT_EQ(start, 0u);
    // Only noted here, not checked, because the two APIs ask for different numbers: 16 on Direct3D
    // 10 and 32 on Direct3D 11.
    vertex_slots_asked = count;
    for (uint32_t i = 0; i < count; ++i) {
      // From slot 3 on the fake writes zeros, as for unbound slots. Offsets are 0, 4 and 8, so a
      // shifted slot is noticed.
      buffers[i] = refs.Give(i < 3 ? 0x40000 + i : 0);
      strides[i] = i < 3 ? 12 : 0;
      offsets[i] = i < 3 ? 4 * i : 0;
    }
  }
  void IAGetIndexBuffer(uint64_t* buffer, uint32_t* format, uint32_t* offset) override {
    *buffer = refs.Give(0x50000);
    *format = index_format;
    *offset = 64;
  }
  void GetConstantBuffers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* buffers) override {
    // The stages are collected in this one query, so asked_stages tells whose constant buffers
    // were read.
    asked_stages.insert(stage);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(count, 14u);
    // The first and the last slot are bound, which catches a loop that starts late or stops early.
    for (uint32_t i = 0; i < count; ++i) buffers[i] = refs.Give(i == 0 || i == 13 ? ConstantBuffer(stage, i) : 0);
  }
  void GetShaderResources(NativeStage stage, uint32_t, uint32_t count, uint64_t* views) override {
    EXPECT_EQ(count, 128u);
    for (uint32_t i = 0; i < count; ++i) views[i] = refs.Give(i == 0 || i == 127 ? ShaderResource(stage, i) : 0);
  }
  void GetSamplers(NativeStage stage, uint32_t, uint32_t count, uint64_t* samplers) override {
    EXPECT_EQ(count, 16u);
    for (uint32_t i = 0; i < count; ++i) samplers[i] = refs.Give(i == 15 ? Sampler(stage, i) : 0);
  }
  void Release(uint64_t object) override { refs.Take(object); }

  uint32_t vertex_slots_asked = 0;
};

class FakeDevice10 final : public FakeStageQueries<d3d::Device10> {
 public:
  // Called twice: without an array it reports how many viewports there are, with one it fills them
  // in.
  void RSGetViewports(uint32_t* count, d3d::Viewport10* viewports) override {
    if (viewports == nullptr) {
      *count = 2;
      return;
    }
    // A wrong count ends the function here, before anything is written to the caller's array.
    ASSERT_EQ(*count, 2u);
    viewports[0] = {-8, 16, 1920, 1080, 0.0f, 1.0f};
    viewports[1] = {0, 0, 640, 360, 0.25f, 0.75f};
  }
};

TEST(StateNativeQuery, D3D10ConvertsViewportsAndReadsThreeStages) {
  FakeDevice10 device;
  D3D10NativeState state;
  ASSERT_TRUE(QueryD3D10State(reinterpret_cast<uint64_t>(static_cast<d3d::Device10*>(&device)), &state));

  ASSERT_EQ(state.viewport_count, 2u);
  // Direct3D 10 viewports have signed integer corners. Read as unsigned, -8 would turn into a huge
  // float.
  EXPECT_FLOAT_EQ(state.viewports[0].x, -8.0f);
  EXPECT_FLOAT_EQ(state.viewports[0].y, 16.0f);
  EXPECT_FLOAT_EQ(state.viewports[0].width, 1920.0f);
  EXPECT_FLOAT_EQ(state.viewports[0].height, 1080.0f);
  EXPECT_FLOAT_EQ(state.viewports[1].min_depth, 0.25f);
  EXPECT_FLOAT_EQ(state.viewports[1].max_depth, 0.75f);

  EXPECT_EQ(device.vertex_slots_asked, 16u);
  EXPECT_EQ(state.vertex_buffers[2].buffer, 0x40002u);
  EXPECT_EQ(state.vertex_buffers[2].offset, 8u);
  EXPECT_EQ(state.vertex_buffers[2].stride, 12u);
  EXPECT_EQ(state.vertex_buffers[3].buffer, 0u);
  EXPECT_EQ(state.index_buffer.buffer, 0x50000u);
  EXPECT_EQ(state.index_buffer.offset, 64u);
  EXPECT_EQ(state.index_buffer.index_size, 2u);

  // The sets must match exactly, so asking for a stage that Direct3D 10 lacks fails as well.
  EXPECT_EQ(device.asked_stages, (std::set<NativeStage>{NativeStage::vertex, NativeStage::geometry, NativeStage::pixel}));
  // The state packs its three stages without gaps; kD3D10Stages says which stage index i stands
  // for.
  for (uint32_t i = 0; i < 3; ++i) {
    const NativeStage stage = kD3D10Stages[i];
    const NativeStageBindings& b = state.stages[i];
    EXPECT_EQ(b.constant_buffers[13].buffer, ConstantBuffer(stage, 13));
    // The plain query knows no ranges, so a bound buffer counts from offset 0 with the whole-size
    // mark.
    EXPECT_EQ(b.constant_buffers[13].offset, 0u);
    EXPECT_EQ(b.constant_buffers[13].size, kNativeWholeSize);
    EXPECT_EQ(b.constant_buffers[5].buffer, 0u);
    EXPECT_EQ(b.shader_resource_views[127], ShaderResource(stage, 127));
    EXPECT_EQ(b.samplers[15], Sampler(stage, 15));
  }
  EXPECT_TRUE(device.refs.Balanced());
}

TEST(StateNativeQuery, DxgiIndexFormats) {
  EXPECT_EQ(DxgiIndexSize(kDxgiFormatR16Uint), 2u);
  EXPECT_EQ(DxgiIndexSize(kDxgiFormatR32Uint), 4u);
  EXPECT_EQ(DxgiIndexSize(0), 0u);
  EXPECT_EQ(DxgiIndexSize(41), 0u);  // R32_FLOAT is no index format
}

class FakeContext11 final : public FakeStageQueries<d3d::Context11> {
 public:
  bool context1 = true;
  uint32_t feature_level = 0xb000;
  uint32_t uav_slots_asked = 0;
  uint32_t viewport_count = 1;

  void RSGetViewports(uint32_t* count, NativeViewport* viewports) override {
    if (viewports == nullptr) {
      *count = viewport_count;
      return;
    }
    // The second call trusts *count as the room in the array, so the caller has to lower it to its
    // own limit first.
    for (uint32_t i = 0; i < *count; ++i) viewports[i] = {0.5f, 0.0f, 100.0f, 50.0f, 0.0f, 1.0f};
  }
  bool HasContext1() override { return context1; }
  void GetConstantBuffers1(NativeStage stage, uint32_t, uint32_t count, uint64_t* buffers, uint32_t* first,
                           uint32_t* constants) override {
    // Slot 13 is empty here although the plain query binds it, so the test can tell which of the
    // two answers ended up in the state.
    for (uint32_t i = 0; i < count; ++i) {
      // With both queries made, slot 0's buffer has been handed out twice and needs two releases.
      buffers[i] = refs.Give(i == 0 ? ConstantBuffer(stage, i) : 0);
      // First constant and number of constants, not bytes: 4 and 16 stand for offset 64 and size
      // 256.
      first[i] = i == 0 ? 4 : 0;
      constants[i] = i == 0 ? 16 : 0;
    }
  }
  uint32_t GetFeatureLevel() override { return feature_level; }
  void CSGetUnorderedAccessViews(uint32_t, uint32_t count, uint64_t* views) override {
    uav_slots_asked = count;
    for (uint32_t i = 0; i < count; ++i) views[i] = refs.Give(0x60000 + i);
  }
};

TEST(StateNativeQuery, D3D11ReadsSixStagesAndConstantBufferRanges) {
  FakeContext11 context;
  context.index_format = kDxgiFormatR32Uint;
  D3D11NativeState state;
  ASSERT_TRUE(QueryD3D11State(reinterpret_cast<uint64_t>(static_cast<d3d::Context11*>(&context)), &state));

  EXPECT_EQ(state.viewport_count, 1u);
  EXPECT_FLOAT_EQ(state.viewports[0].x, 0.5f);
  EXPECT_EQ(context.vertex_slots_asked, 32u);
  EXPECT_EQ(state.index_buffer.index_size, 4u);
  // The plain query ran for six stages even though the ranged one is available; the ranged answers
  // then replace its results.
  EXPECT_EQ(context.asked_stages.size(), 6u);
  EXPECT_EQ(state.constant_buffer_ranges, 1);
  for (uint32_t i = 0; i < 6; ++i) {
    const auto stage = static_cast<NativeStage>(i);
    // Ranges from the ...GetConstantBuffers1 queries: constants of 16 bytes.
    EXPECT_EQ(state.stages[i].constant_buffers[0].buffer, ConstantBuffer(stage, 0));
    EXPECT_EQ(state.stages[i].constant_buffers[0].offset, 64u);
    EXPECT_EQ(state.stages[i].constant_buffers[0].size, 256u);
    // A slot without buffer keeps the whole-buffer size.
    EXPECT_EQ(state.stages[i].constant_buffers[13].buffer, 0u);
    EXPECT_EQ(state.stages[i].constant_buffers[13].size, kNativeWholeSize);
    EXPECT_EQ(state.stages[i].shader_resource_views[0], ShaderResource(stage, 0));
  }
  EXPECT_EQ(state.compute_unordered_access_view_count, 8u);
  EXPECT_EQ(state.compute_unordered_access_views[7], 0x60007u);
  EXPECT_TRUE(context.refs.Balanced());

  // Without ID3D11DeviceContext1 the first query's whole buffers stay.
  FakeContext11 plain;
  plain.context1 = false;
  ASSERT_TRUE(QueryD3D11State(reinterpret_cast<uint64_t>(static_cast<d3d::Context11*>(&plain)), &state));
  // The state is reused from the first context, where this flag was 1, so 0 shows that the query
  // sets it anew.
  EXPECT_EQ(state.constant_buffer_ranges, 0);
  EXPECT_EQ(state.stages[4].constant_buffers[13].buffer, ConstantBuffer(NativeStage::pixel, 13));
  EXPECT_EQ(state.stages[4].constant_buffers[13].size, kNativeWholeSize);
  EXPECT_TRUE(plain.refs.Balanced());
}

TEST(StateNativeQuery, D3D11ComputeViewsFollowTheFeatureLevel) {
  // Pairs of feature level and expected number of compute view slots. Levels just above and below
  // each step are included, down to 0, where no slot may be asked for.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0xc000, 64}, {0xb100, 64}, {0xb000, 8}, {0xa100, 1}, {0xa000, 1}, {0x9300, 0}, {0, 0},
  };
  for (const auto& [level, slots] : cases) {
    FakeContext11 context;
    context.feature_level = level;
    context.viewport_count = 40;  // more than the 16 a snapshot keeps
    D3D11NativeState state;
    ASSERT_TRUE(QueryD3D11State(reinterpret_cast<uint64_t>(static_cast<d3d::Context11*>(&context)), &state));
    EXPECT_EQ(state.compute_unordered_access_view_count, slots) << std::hex << level;
    // The number asked for has to follow the level too, not just the number stored; for the levels
    // with 0 slots the fake's counter stays at its start value.
    EXPECT_EQ(context.uav_slots_asked, slots) << std::hex << level;
    EXPECT_EQ(state.viewport_count, 16u);
    EXPECT_TRUE(context.refs.Balanced());
  }
  D3D11NativeState state;
  EXPECT_FALSE(QueryD3D11State(0, &state));
}

}  // namespace
}  // namespace vantor::platform
