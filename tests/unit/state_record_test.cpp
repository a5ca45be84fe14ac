// The device state records and what each command list event changes in them,
// on plain records of every API.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "utils/state/recording.hpp"
#include "utils/state/records.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::state {
namespace {

using host::device_api;
using host::pipeline_stage;
using host::shader_stage;

// Tests that loop over this list rely on CreateRecord returning a record for each entry.
constexpr device_api kAllApis[] = {device_api::d3d9,  device_api::d3d10,  device_api::d3d11,
                                   device_api::d3d12, device_api::opengl, device_api::vulkan};

// A record is larger than the CommandListState head that the pointer names and has a type of its
// own per API, so it must go back through DestroyRecord and not through a plain delete.
struct RecordDeleter {
  void operator()(CommandListState* s) const { DestroyRecord(s); }
};
using RecordPtr = std::unique_ptr<CommandListState, RecordDeleter>;

// For an API without records this yields an empty pointer, on which unique_ptr does not call the
// deleter.
RecordPtr Make(device_api api) { return RecordPtr(CreateRecord(api)); }

// Turns the common head into the full record of one API. A mismatch is only reported, and the cast
// still happens, so R has to fit the API given to Make.
template <class R>
R& As(const RecordPtr& p) {
  EXPECT_EQ(p->api, R::api);
  return reinterpret_cast<R&>(*p);
}

// Takes the stage as a plain number, so tests can also pass values that are no single named stage.
// The entry is filled in only when the lookup finds one; otherwise it keeps what the caller put
// there.
host::pipeline Bound(const RecordPtr& p, uint32_t stage, BoundPipelineEntry* entry = nullptr) {
  return GetBoundPipeline(p.get(), static_cast<pipeline_stage>(stage), entry);
}

// ---- records ------------------------------------------------------------------

TEST(StateRecord, CreatedEmptyForTheSixApisOnly) {
  for (device_api api : kAllApis) {
    RecordPtr r = Make(api);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->api, api);
    // The record carries its own address, which has to be right again after each copy and reset.
    EXPECT_EQ(r->self, r.get());
    EXPECT_EQ(r->render_targets, nullptr);
    EXPECT_EQ(r->render_target_count, 0u);
    EXPECT_EQ(r->render_pass_depth, 0u);
    EXPECT_EQ(Bound(r, 0x8), host::pipeline{});
  }
  // An unknown API gives null and not a record of some default kind.
  EXPECT_EQ(CreateRecord(static_cast<device_api>(0x1234)), nullptr);
  // Lookups accept a null record and answer with pipeline 0, so a list without a record reads like
  // one with nothing bound.
  EXPECT_EQ(GetBoundPipeline(nullptr, pipeline_stage::vertex_shader), host::pipeline{});
}

TEST(StateRecord, ResetReturnsEveryApiToTheEmptyState) {
  const host::resource_view views[2] = {{11}, {12}};
  const host::viewport vp{0, 0, 64, 64, 0, 1};
  const uint32_t constants[2] = {7, 8};
  for (device_api api : kAllApis) {
    RecordPtr r = Make(api);
    // The last argument is the kind of the bind, which picks the slot on Direct3D 12 and Vulkan: 1
    // for graphics, 2 for compute. The other APIs go by the stage bits, so 0 will do for them.
    RecordPipelineBind(*r, 0x7FE | 0x800, 42, api == device_api::d3d12 || api == device_api::vulkan ? 1 : 0);
    RecordRenderTargets(*r, 2, views, {13});
    // The pass is left open on purpose: the reset has to bring the depth back to 0 without a
    // matching end.
    RecordBeginRenderPass(*r, 0, nullptr, nullptr);
    RecordViewports(*r, 0, 1, &vp, Gates{});
    RecordPushConstants(*r, shader_stage::all_graphics, {5}, 0, 0, 2, constants);

    // A reset works in place. The command list stores this address in its private data, so a
    // record that moved would leave the list with a dangling pointer.
    CommandListState* address = r.get();
    ResetRecord(*r);
    EXPECT_EQ(r.get(), address);
    EXPECT_EQ(r->self, address);
    EXPECT_EQ(r->render_targets, nullptr);
    EXPECT_EQ(r->render_target_count, 0u);
    EXPECT_EQ(r->depth_stencil, host::resource_view{});
    EXPECT_EQ(r->render_pass_depth, 0u);
    // The change mark goes as well, although the targets did change since the record was made: an
    // emptied record reports nothing new.
    EXPECT_EQ(r->render_targets_changed, 0);
    for (uint32_t stage : {0x8u, 0x80u, 0x800u}) EXPECT_EQ(Bound(r, stage), host::pipeline{}) << std::hex << stage;
  }
}

TEST(StateRecord, ACopyPointsAtItsOwnStorage) {
  for (device_api api : {device_api::d3d11, device_api::d3d12}) {
    RecordPtr r = Make(api);
    const host::resource_view views[3] = {{1}, {2}, {3}};
    RecordRenderTargets(*r, 3, views, {4});
    StateSnapshot copy;
    // VisitRecord hands over the record under its real type, and emplace copy-constructs that type
    // inside the snapshot. Copying through the head alone would lose everything behind it.
    VisitRecord(*r, [&](auto& record) { copy.state.emplace<std::remove_reference_t<decltype(record)>>(record); });
    const CommandListState* head = copy.head();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->self, head);
    ASSERT_EQ(head->render_target_count, 3u);
    // A member by member copy would still point into the original's storage, and the next bind on
    // the original would change the snapshot or leave it dangling.
    EXPECT_NE(head->render_targets, r->render_targets);
    EXPECT_EQ(head->render_targets[2], host::resource_view{3});
    // Changing the original leaves the copy alone.
    RecordRenderTargets(*r, 1, views, {});
    EXPECT_EQ(head->render_targets[0], host::resource_view{1});
    EXPECT_EQ(head->render_target_count, 3u);
  }
}

// ---- bound pipelines -------------------------------------------------------------

TEST(StateBoundPipeline, StageValuesMapToSlotsPerApi) {
  // Slot -1 means that the API keeps no pipeline for this stage value.
  struct Case {
    device_api api;
    uint32_t stage;
    int slot;
  };
  // A lookup names a single stage: 0x88 joins two and has no slot, even where 0x8 and 0x80 each
  // have one. Geometry and stream output, 0x40 and 0x4, share a slot on Direct3D 10 and 11, while
  // OpenGL has one for 0x40 only. Direct3D 12 folds its graphics stages into slot 0 and has
  // compute in slot 1.
  const Case cases[] = {
      {device_api::d3d9, 0x8, 0},      {device_api::d3d9, 0x80, 1},      {device_api::d3d9, 0x2, 2},
      {device_api::d3d9, 0x40, -1},    {device_api::d3d9, 0x800, -1},    {device_api::d3d10, 0x4, 1},
      {device_api::d3d10, 0x40, 1},    {device_api::d3d10, 0x80, 2},     {device_api::d3d10, 0x400, 6},
      {device_api::d3d10, 0x10, -1},   {device_api::d3d10, 0x800, -1},   {device_api::d3d11, 0x10, 1},
      {device_api::d3d11, 0x4, 3},     {device_api::d3d11, 0x40, 3},     {device_api::d3d11, 0x800, 5},
      {device_api::d3d11, 0x400, 9},   {device_api::opengl, 0x4, -1},    {device_api::opengl, 0x40, 3},
      {device_api::d3d12, 0x800, 1},   {device_api::d3d12, 0x8, 0},      {device_api::d3d12, 0x80000, 0},
      {device_api::d3d12, 0x100000, 0}, {device_api::d3d12, 0x200000, -1}, {device_api::d3d12, 0x2, -1},
      {device_api::vulkan, 0x80, 0},   {device_api::vulkan, 0x88, -1},   {device_api::d3d11, 0x88, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BoundPipelineSlot(c.api, c.stage), c.slot) << std::hex << static_cast<uint32_t>(c.api) << " " << c.stage;
}

TEST(StateBoundPipeline, D3D11UnbindAllFillsTheTenSlotsWithPipelineZero) {
  RecordPtr r = Make(device_api::d3d11);
  // This earlier bind uses serial 1. The serials 1 to 10 found afterwards show that unbinding
  // starts the counter over before it fills the slots.
  RecordPipelineBind(*r, 0x80, 77, 1);
  // All stage bits with pipeline 0 and kind 0 is the form in which "unbind everything" arrives.
  RecordPipelineBind(*r, 0x7FFFFFFF, 0, 0);

  auto& slots = As<D3D11Record>(r).slots;
  EXPECT_EQ(slots.presence, 0x3FFu);
  EXPECT_EQ(slots.serial, 10u);
  // Listed in slot order, so index i is the slot and i + 1 the serial it was given.
  const uint32_t stages[] = {0x8, 0x10, 0x20, 0x40, 0x80, 0x800, 0x2, 0x100, 0x200, 0x400};
  for (uint32_t i = 0; i < 10; ++i) {
    // The filler values differ from what the lookup should write, so an entry that was never
    // copied cannot pass.
    BoundPipelineEntry entry{0xDEAD, 0, 99, 99, 99};
    EXPECT_EQ(Bound(r, stages[i], &entry), host::pipeline{});
    EXPECT_EQ(entry.stages, stages[i]);  // the entry was found and copied
    EXPECT_EQ(entry.pipeline, 0u);
    // The kind is worked out per slot, because the call itself said 0: compute gets 2 and the
    // other nine get 1.
    EXPECT_EQ(entry.kind, stages[i] == 0x800 ? 2u : 1u);
    EXPECT_EQ(entry.serial, i + 1u);
  }
  // The stream output lookup finds the geometry slot.
  BoundPipelineEntry entry{};
  Bound(r, 0x4, &entry);
  EXPECT_EQ(entry.stages, 0x40u);
}

TEST(StateBoundPipeline, UnbindAllEmptiesTheSlotsOnTheOtherApis) {
  for (device_api api : {device_api::d3d9, device_api::d3d10, device_api::opengl, device_api::d3d12,
                         device_api::vulkan}) {
    RecordPtr r = Make(api);
    // Two stages in one bind: they share the single graphics slot on Direct3D 12 and Vulkan and
    // take one slot each on the other three.
    RecordPipelineBind(*r, 0x88, 5, 1);
    ASSERT_EQ(Bound(r, 0x8), host::pipeline{5}) << std::hex << static_cast<uint32_t>(api);
    RecordPipelineBind(*r, 0x7FFFFFFF, 0, 0);
    BoundPipelineEntry entry{0xDEAD, 0, 0, 0, 0};
    // Pipeline 0 alone would not tell an empty slot from one holding pipeline 0, as on Direct3D
    // 11. The untouched entry does.
    EXPECT_EQ(Bound(r, 0x8, &entry), host::pipeline{});
    EXPECT_EQ(entry.stages, 0xDEADu);  // nothing found, nothing copied
    RecordPipelineBind(*r, 0x88, 6, 1);
    Bound(r, 0x80, &entry);
    EXPECT_EQ(entry.serial, 1u);  // the counter started over
  }
}

TEST(StateBoundPipeline, D3D11GeometryAndStreamOutputShareOneSlotAndMasksFillSeveral) {
  RecordPtr r = Make(device_api::d3d11);
  RecordPipelineBind(*r, 0x44, 10, 1);
  auto& slots = As<D3D11Record>(r).slots;
  // Two stage bits were bound but a single slot is taken, bit 3, since both bits map to it.
  EXPECT_EQ(slots.presence, 1u << 3);
  EXPECT_EQ(Bound(r, 0x40), host::pipeline{10});
  EXPECT_EQ(Bound(r, 0x4), host::pipeline{10});
  EXPECT_EQ(Bound(r, 0x8), host::pipeline{});

  // One bind, two slots. It uses up one serial for both, unlike unbinding on Direct3D 11, where
  // each slot gets its own.
  RecordPipelineBind(*r, 0x88, 11, 1);
  BoundPipelineEntry vertex{}, pixel{};
  EXPECT_EQ(Bound(r, 0x8, &vertex), host::pipeline{11});
  EXPECT_EQ(Bound(r, 0x80, &pixel), host::pipeline{11});
  EXPECT_EQ(vertex.serial, 2u);
  EXPECT_EQ(pixel.serial, 2u);
  // The entry keeps the full stage mask of the bind, not just the stage of the slot it sits in.
  EXPECT_EQ(vertex.stages, 0x88u);
  EXPECT_EQ(Bound(r, 0x40), host::pipeline{10});  // untouched
}

TEST(StateBoundPipeline, D3D12BindsByKind) {
  RecordPtr r = Make(device_api::d3d12);
  // The mask 0x7FE names graphics stages and kind 1 leads to slot 0. Compute binds with kind 2 and
  // leaves that slot alone.
  RecordPipelineBind(*r, 0x7FE, 20, 1);
  RecordPipelineBind(*r, 0x800, 21, 2);
  BoundPipelineEntry compute{};
  EXPECT_EQ(Bound(r, 0x800, &compute), host::pipeline{21});
  EXPECT_EQ(compute.kind, 2u);
  EXPECT_EQ(compute.stages, 0x800u);
  EXPECT_EQ(Bound(r, 0x80), host::pipeline{20});
  EXPECT_EQ(Bound(r, 0x100000), host::pipeline{20});

  // Ray tracing pipelines are kept in their slot, but no stage looks them up.
  auto& slots = As<D3D12Record>(r).slots;
  RecordPipelineBind(*r, 0x200000, 23, 3);
  // Bits 0, 1 and 2: graphics, compute and ray tracing are held side by side, none pushing out
  // another.
  EXPECT_EQ(slots.presence, 0b111u);
  EXPECT_EQ(slots.entries[2].pipeline, 23u);
  EXPECT_EQ(Bound(r, 0x200000), host::pipeline{});
}

// A pipeline the add-on does not track (kind 0) still replaces what is bound
// for the stages of its bind; "all" (a D3D12 pipeline state) replaces every
// slot. Otherwise the game's next dispatch is taken for the tracked pipeline
// bound before it.
TEST(StateBoundPipeline, UntrackedBindReplacesTheSlotsOfItsStages) {
  struct Case {
    uint32_t stages;
    uint64_t graphics, compute;  // bound afterwards
  };
  // Graphics and compute start as 20 and 21, and 22 marks a slot that the untracked bind took
  // over. 0x800 takes compute only, 0x7FE and 0x80000 take graphics only, and the full mask takes
  // both.
  const Case cases[] = {
      {0x800, 20, 22},
      {0x7FE, 22, 21},
      {0x80000, 22, 21},
      {0x7FFFFFFF, 22, 22},
  };
  for (device_api api : {device_api::d3d12, device_api::vulkan}) {
    for (const Case& c : cases) {
      RecordPtr r = Make(api);
      RecordPipelineBind(*r, 0x7FE, 20, 1);
      RecordPipelineBind(*r, 0x800, 21, 2);
      // With kind 0 the slot cannot come from the kind, so the stage mask has to decide.
      RecordPipelineBind(*r, c.stages, 22, 0);
      BoundPipelineEntry compute{};
      EXPECT_EQ(Bound(r, 0x800, &compute), host::pipeline{c.compute}) << std::hex << c.stages;
      EXPECT_EQ(Bound(r, 0x80), host::pipeline{c.graphics}) << std::hex << c.stages;
      // Where the compute slot was replaced, its entry says so: kind 0 for an untracked pipeline,
      // and serial 3 because this was the third bind on the record.
      if (c.compute == 22) {
        EXPECT_EQ(compute.kind, 0u);
        EXPECT_EQ(compute.serial, 3u);
      }
    }
  }
}

TEST(StateBoundPipeline, D3D9TakesOnlyItsThreeStages) {
  RecordPtr r = Make(device_api::d3d9);
  RecordPipelineBind(*r, 0, 30, 0);  // stages 0: nothing stored, serial advances
  EXPECT_EQ(As<D3D9Record>(r).slots.presence, 0u);
  EXPECT_EQ(As<D3D9Record>(r).slots.serial, 1u);
  // 0x40 and 0x100 have no slot on Direct3D 9 and are dropped without spoiling the rest of the
  // mask.
  RecordPipelineBind(*r, 0x2 | 0x8 | 0x40 | 0x100, 31, 1);
  EXPECT_EQ(Bound(r, 0x2), host::pipeline{31});
  EXPECT_EQ(Bound(r, 0x8), host::pipeline{31});
  EXPECT_EQ(Bound(r, 0x80), host::pipeline{});
  // Slot 0 holds 0x8 and slot 2 holds 0x2; bit 1 stays clear because 0x80 was not in the mask.
  EXPECT_EQ(As<D3D9Record>(r).slots.presence, 0b101u);
}

// ---- render targets ----------------------------------------------------------------

std::vector<uint64_t> Targets(const RecordPtr& r) {
  // Copies the handles out, so a check compares values and does not depend on where the record
  // stores its targets. With a count of 0 the pointer, which may be null, is not touched.
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < r->render_target_count; ++i) out.push_back(r->render_targets[i].handle);
  return out;
}

host::render_pass_render_target_desc Target(uint64_t view) {
  host::render_pass_render_target_desc d;
  d.view = {view};
  return d;
}

TEST(StateRenderTargets, NestedPassesKeepTheOuterTargets) {
  for (device_api api : kAllApis) {
    RecordPtr r = Make(api);
    const host::render_pass_render_target_desc outer[2] = {Target(1), Target(2)};
    host::render_pass_depth_stencil_desc depth;
    depth.view = {9};
    RecordBeginRenderPass(*r, 2, outer, &depth);
    EXPECT_EQ(Targets(r), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(r->depth_stencil, host::resource_view{9});
    EXPECT_EQ(r->render_targets_changed, 1);

    // The mark stays set until someone clears it. Cleared here, it shows what the inner pass alone
    // does.
    r->render_targets_changed = 0;
    const host::render_pass_render_target_desc inner[1] = {Target(3)};
    // Only the step from depth 0 to 1 takes over targets. At depth 1 the pass is merely counted,
    // and its target 3 is dropped.
    RecordBeginRenderPass(*r, 1, inner, nullptr);
    EXPECT_EQ(r->render_pass_depth, 2u);
    EXPECT_EQ(Targets(r), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(r->render_targets_changed, 0);

    // Depth 2 to 1: the outer pass is still open, so its targets have to remain.
    RecordEndRenderPass(*r);
    EXPECT_EQ(Targets(r), (std::vector<uint64_t>{1, 2}));
    // Depth 1 to 0 closes the outer pass. Targets and depth stencil are emptied and the change is
    // marked.
    RecordEndRenderPass(*r);
    EXPECT_EQ(r->render_targets, nullptr);
    EXPECT_EQ(r->render_target_count, 0u);
    EXPECT_EQ(r->depth_stencil, host::resource_view{});
    EXPECT_EQ(r->render_targets_changed, 1);
    RecordEndRenderPass(*r);  // an unmatched end changes nothing
    EXPECT_EQ(r->render_pass_depth, 0u);
  }
}

TEST(StateRenderTargets, ABindInsideAPassReplacesItsTargetsUntilTheOuterEnd) {
  RecordPtr r = Make(device_api::vulkan);
  const host::render_pass_render_target_desc pass[1] = {Target(1)};
  RecordBeginRenderPass(*r, 1, pass, nullptr);
  const host::resource_view views[2] = {{5}, {6}};
  // An explicit bind is taken at any pass depth, unlike the targets of a nested pass.
  RecordRenderTargets(*r, 2, views, {7});
  EXPECT_EQ(Targets(r), (std::vector<uint64_t>{5, 6}));
  EXPECT_EQ(r->depth_stencil, host::resource_view{7});
  // The outer end empties whatever is bound by then. It does not bring back the targets from
  // before, nor keep the ones bound inside the pass.
  RecordEndRenderPass(*r);
  EXPECT_EQ(Targets(r), std::vector<uint64_t>{});
}

TEST(StateRenderTargets, D3D12IgnoresMoreThanEightAndNullViewsCountZero) {
  RecordPtr r = Make(device_api::d3d12);
  const host::resource_view views[9] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}};
  RecordRenderTargets(*r, 8, views, {20});
  EXPECT_EQ(Targets(r).size(), 8u);
  // Nine targets are refused as a whole: the first eight are not taken over, and the depth stencil
  // stays 20 and does not become 21.
  RecordRenderTargets(*r, 9, views, {21});
  EXPECT_EQ(Targets(r).size(), 8u);
  EXPECT_EQ(r->depth_stencil, host::resource_view{20});
  host::render_pass_render_target_desc descs[9];
  // A refused pass is not counted either, so the depth stays 0 and an end that followed would be
  // an unmatched one.
  RecordBeginRenderPass(*r, 9, descs, nullptr);
  EXPECT_EQ(r->render_pass_depth, 0u);

  // Without a view array the count of 3 means nothing and is stored as 0, but the call still
  // counts: it replaces the depth stencil.
  RecordRenderTargets(*r, 3, nullptr, {22});
  EXPECT_EQ(r->render_target_count, 0u);
  EXPECT_EQ(r->depth_stencil, host::resource_view{22});
  // Other APIs take more than eight.
  RecordPtr gl = Make(device_api::opengl);
  RecordRenderTargets(*gl, 9, views, {});
  EXPECT_EQ(Targets(gl).size(), 9u);
}

// ---- fixed-function state --------------------------------------------------------------

TEST(StatePipelineStates, D3D12KeepsSevenStatesTheOthersEveryStateInOrder) {
  using host::dynamic_state;
  // A mix of two states that Direct3D 12 has a place for, one value outside the known ones, and
  // "unknown", which neither kind of record keeps.
  const dynamic_state states[4] = {dynamic_state::blend_constant, static_cast<dynamic_state>(4242),
                                   dynamic_state::unknown, dynamic_state::depth_bias_slope_scaled};
  const uint32_t values[4] = {1, 2, 3, 4};
  RecordPtr d3d12 = Make(device_api::d3d12);
  RecordPipelineStates(*d3d12, 4, states, values);
  const FixedDynamicStates& fixed = As<D3D12Record>(d3d12).body.states;
  // Bits 1 and 6 are the fixed places of blend_constant and depth_bias_slope_scaled. State 4242
  // has no place here and is dropped.
  EXPECT_EQ(fixed.presence, (1u << 1) | (1u << 6));
  EXPECT_EQ(fixed.values[1], 1u);
  EXPECT_EQ(fixed.values[6], 4u);

  RecordPtr vk = Make(device_api::vulkan);
  RecordPipelineStates(*vk, 4, states, values);
  const uint32_t again[1] = {9};
  // State 4242 is already listed, so its value changes from 2 to 9 where it stands. Nothing is
  // appended, and the order of first use is kept.
  RecordPipelineStates(*vk, 1, &states[1], again);
  RecordPipelineStates(*vk, 1, &states[0], nullptr);  // no values: ignored
  const auto& list = As<VulkanRecord>(vk).body.states.values;
  // Four states went in and "unknown" was left out, so three remain.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].state, dynamic_state::blend_constant);
  EXPECT_EQ(list[1].state, static_cast<dynamic_state>(4242));
  EXPECT_EQ(list[1].value, 9u);
  EXPECT_EQ(list[2].value, 4u);
}

TEST(StateViewports, FixedArraysTakeCallsFromZeroUpToSixteen) {
  std::vector<host::viewport> vps(17);
  // Each width is its index plus one, so a stored viewport tells which element it came from.
  for (size_t i = 0; i < vps.size(); ++i) vps[i].width = static_cast<float>(i + 1);
  RecordPtr r = Make(device_api::d3d12);
  FixedViewports& v = As<D3D12Record>(r).body.viewports;

  RecordViewports(*r, 0, 3, vps.data(), Gates{});
  EXPECT_EQ(v.viewport_presence, 0b111u);
  EXPECT_EQ(v.viewports_changed, 1);
  EXPECT_FLOAT_EQ(v.viewports[2].width, 3.0f);

  // Each of the next three calls must be turned down whole, leaving both the presence bits and
  // this mark as they are.
  v.viewports_changed = 0;
  RecordViewports(*r, 1, 1, vps.data(), Gates{});    // not from 0
  RecordViewports(*r, 0, 17, vps.data(), Gates{});   // too many
  RecordViewports(*r, 0, 2, nullptr, Gates{});       // no array
  EXPECT_EQ(v.viewport_presence, 0b111u);
  EXPECT_EQ(v.viewports_changed, 0);

  // An accepted call replaces the whole set. One viewport after three leaves bit 0 only, and
  // entries 1 and 2 no longer count, even if their memory still holds old values.
  RecordViewports(*r, 0, 1, vps.data(), Gates{});
  EXPECT_EQ(v.viewport_presence, 0b1u);
  RecordViewports(*r, 0, 16, vps.data(), Gates{});
  EXPECT_EQ(v.viewport_presence, 0xFFFFu);

  const host::rect rects[2] = {{0, 0, 8, 8}, {1, 1, 9, 9}};
  // Scissor rectangles have presence bits of their own and do not disturb the sixteen viewports.
  RecordScissorRects(*r, 0, 2, rects);
  EXPECT_EQ(v.scissor_presence, 0b11u);
  EXPECT_EQ(v.scissors[1], rects[1]);
}

TEST(StateViewports, D3D10And11ViewportsFollowTheirRequest) {
  const host::viewport vp{0, 0, 32, 32, 0, 1};
  const host::rect rect{0, 0, 4, 4};
  for (device_api api : {device_api::d3d10, device_api::d3d11}) {
    RecordPtr r = Make(api);
    // A default Gates lets everything through, so each test switches off just the part it is
    // about.
    Gates off;
    off.viewports = false;
    RecordViewports(*r, 0, 1, &vp, off);
    RecordScissorRects(*r, 0, 1, &rect);
    VisitRecord(*r, [&](auto& record) {
      // VisitRecord compiles this lambda for each record type, including those whose viewports
      // have no presence bits. The requires test drops the body for them, which would not compile
      // otherwise.
      if constexpr (requires { record.body.viewports.viewport_presence; }) {
        EXPECT_EQ(record.body.viewports.viewport_presence, 0u);
        EXPECT_EQ(record.body.viewports.scissor_presence, 1u);  // scissors are not gated
      }
    });
    // The same call with the gate open is stored, so the gate was what held it back before.
    RecordViewports(*r, 0, 1, &vp, Gates{});
    VisitRecord(*r, [&](auto& record) {
      if constexpr (requires { record.body.viewports.viewport_presence; }) {
        EXPECT_EQ(record.body.viewports.viewport_presence, 1u);
      }
    });
  }
}

TEST(StateViewports, GrowableArraysGrowAndKeepOtherEntries) {
  RecordPtr r = Make(device_api::vulkan);
  GrowableViewports& v = As<VulkanRecord>(r).body.viewports;
  host::viewport a{}, b{};
  a.width = 1;
  b.width = 2;
  // Writing entry 2 grows the arrays to three. Entries 0 and 1 now exist but were never set, which
  // is what the present flags record.
  RecordViewports(*r, 2, 1, &a, Gates{});
  ASSERT_EQ(v.viewports.size(), 3u);
  EXPECT_EQ(v.viewport_present, (HeapVector<uint8_t>{0, 0, 1}));
  // Unlike the fixed arrays, a call from 0 does not replace the set here: entry 2 keeps its flag
  // and its width of 1.
  RecordViewports(*r, 0, 1, &b, Gates{});
  EXPECT_EQ(v.viewport_present, (HeapVector<uint8_t>{1, 0, 1}));
  EXPECT_FLOAT_EQ(v.viewports[2].width, 1.0f);

  // Four calls follow that must change nothing. In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would
  // look like a small array if only the sum were compared.
  v.viewports_changed = 0;
  RecordViewports(*r, 1, 0, &a, Gates{});               // count 0 from 1: ignored
  RecordViewports(*r, 0, 2, nullptr, Gates{});          // no array: ignored
  RecordViewports(*r, 0xFFFFFFFF, 2, &a, Gates{});      // would wrap: ignored
  RecordViewports(*r, kMaxGrowableEntries, 1, &a, Gates{});  // beyond the cap: ignored
  EXPECT_EQ(v.viewports.size(), 3u);
  EXPECT_EQ(v.viewports_changed, 0);

  RecordViewports(*r, 0, 0, nullptr, Gates{});  // empties
  // A count of 0 is a real call only from entry 0: it empties values and flags together and marks
  // the change, even without an array.
  EXPECT_TRUE(v.viewports.empty());
  EXPECT_TRUE(v.viewport_present.empty());
  EXPECT_EQ(v.viewports_changed, 1);
}

TEST(StateBuffers, D3D12SlotsKeepTheirStrideWhenNoneIsGiven) {
  RecordPtr r = Make(device_api::d3d12);
  FixedVertexBuffers& vb = As<D3D12Record>(r).body.vertex_buffers;
  const host::resource buffers[2] = {{1}, {2}};
  const uint64_t offsets[2] = {16, 32};
  const uint32_t strides[2] = {12, 24};
  // Slots 30 and 31 are the last two, so their bits are the top ones: 0xC0000000. Slot 31 remains
  // the upper limit, and the calls that follow pass it or lack their offsets.
  RecordVertexBuffers(*r, 30, 2, buffers, offsets, strides);
  EXPECT_EQ(vb.presence, 0xC0000000u);
  RecordVertexBuffers(*r, 31, 2, buffers, offsets, strides);  // past slot 31
  RecordVertexBuffers(*r, 33, 0, buffers, offsets, strides);
  RecordVertexBuffers(*r, 0, 1, buffers, nullptr, strides);   // no offsets
  EXPECT_EQ(vb.presence, 0xC0000000u);

  const host::resource next[2] = {{3}, {4}};
  // The call spans a slot that was empty and one that was filled. Without strides each slot keeps
  // its own, 0 and 12, while buffer and offset are replaced.
  RecordVertexBuffers(*r, 29, 2, next, offsets, nullptr);
  EXPECT_EQ(vb.slots[29].stride, 0u);   // was empty: 0
  EXPECT_EQ(vb.slots[30].stride, 12u);  // kept
  EXPECT_EQ(vb.slots[30].buffer, host::resource{4});

  RecordIndexBuffer(*r, {8}, 64, 2);
  EXPECT_EQ(As<D3D12Record>(r).body.index_buffer.buffer, host::resource{8});
  EXPECT_EQ(As<D3D12Record>(r).body.index_buffer.changed, 1);
}

TEST(StateBuffers, GrowableOnOpenGLAndVulkanIgnoredOnD3D9To11) {
  const host::resource buffers[1] = {{1}};
  const uint64_t offsets[1] = {4};
  const uint32_t strides[1] = {16};
  RecordPtr gl = Make(device_api::opengl);
  GrowableVertexBuffers& vb = As<OpenGLRecord>(gl).body.vertex_buffers;
  RecordVertexBuffers(*gl, 2, 1, buffers, offsets, strides);
  RecordVertexBuffers(*gl, 2, 1, buffers, offsets, nullptr);  // stride kept
  // Entry 2 needs three elements in each of the parallel arrays. The second bind gave no stride,
  // so the 16 from the first one stays.
  ASSERT_EQ(vb.buffers.size(), 3u);
  EXPECT_EQ(vb.strides[2], 16u);
  EXPECT_EQ(vb.present, (HeapVector<uint8_t>{0, 0, 1}));

  // D3D9-11 keep no buffers: the calls leave their records byte for byte.
  for (device_api api : {device_api::d3d9, device_api::d3d10, device_api::d3d11}) {
    RecordPtr r = Make(api);
    size_t size = 0;
    // The pointer only names the head, so the full size of the record has to come from its real
    // type.
    VisitRecord(*r, [&](auto& record) { size = sizeof(record); });
    std::vector<uint8_t> before(size);
    std::memcpy(before.data(), r.get(), size);
    RecordVertexBuffers(*r, 0, 1, buffers, offsets, strides);
    RecordIndexBuffer(*r, {1}, 0, 4);
    // Comparing raw bytes covers each field and internal pointer, so even a change mark set by
    // mistake would fail the test.
    EXPECT_EQ(std::memcmp(before.data(), r.get(), size), 0) << std::hex << static_cast<uint32_t>(api);
  }
}

// ---- push constants ----------------------------------------------------------------------

uint32_t Constant(const HeapVector<PushConstantRecord>& records, uint32_t parameter, uint32_t index) {
  // Stays 0xFFFFFFFF when nothing was pushed at that index. The tests push small numbers only, so
  // this can serve as "not found".
  uint32_t value = 0xFFFFFFFF;
  FindPushedConstant(records, parameter, index, &value);
  return value;
}

TEST(StatePushConstants, D3D12StoresOnlyExactBindPointStages) {
  RecordPtr r = Make(device_api::d3d12);
  D3D12Body& body = As<D3D12Record>(r).body;
  const uint32_t values[3] = {1, 2, 3};
  // Three values from index 10 fill 10, 11 and 12. The end mark is one past the last, 13, and
  // index 12 holds the third value, 3.
  RecordPushConstants(*r, shader_stage::all_graphics, {7}, 2, 10, 3, values);
  // The stage mask has to equal a bind point's own set. This one is the compute set, so the value
  // lands in bind point 1.
  RecordPushConstants(*r, static_cast<shader_stage>(0x3F20), {8}, 0, 0, 1, values);
  RecordPushConstants(*r, shader_stage::pixel, {7}, 1, 0, 1, values);  // not exactly a bind point's stages
  EXPECT_EQ(Constant(body.bind_points[0].pushed.constants, 2, 12), 3u);
  EXPECT_EQ(body.bind_points[0].pushed.constants.size(), 1u);
  EXPECT_EQ(body.bind_points[0].pushed.constants[0].end, 13u);
  EXPECT_EQ(Constant(body.bind_points[1].pushed.constants, 0, 0), 1u);

  // A new root signature on the graphics bind point clears its constants and tables.
  const host::descriptor_table tables[1] = {{55}};
  RecordDescriptorTables(*r, shader_stage::all_graphics, {7}, 0, 1, tables, Gates{});
  ASSERT_EQ(body.bind_points[0].table_presence, 1u);
  // Root constants and tables belong to a root signature. Once layout 9 comes in on graphics,
  // whatever was set under layout 7 is void and must not be found any more.
  RecordPushConstants(*r, shader_stage::all_graphics, {9}, 0, 0, 1, values);
  EXPECT_EQ(body.bind_points[0].layout, host::pipeline_layout{9});
  EXPECT_EQ(body.bind_points[0].table_presence, 0u);
  EXPECT_EQ(Constant(body.bind_points[0].pushed.constants, 2, 12), 0xFFFFFFFFu);
  EXPECT_EQ(Constant(body.bind_points[1].pushed.constants, 0, 0), 1u);  // compute untouched
}

TEST(StatePushConstants, OtherApisWriteSparsePagesPerStageEntry) {
  RecordPtr r = Make(device_api::d3d11);
  D3D11Body& body = As<D3D11Record>(r).body;
  const uint32_t values[3] = {4, 5, 6};
  // A page holds 64 values. Index 126 is place 62 of page 1, so 126 and 127 set its top two bits,
  // and 128 is the first place of page 2.
  RecordPushConstants(*r, shader_stage::vertex | shader_stage::pixel, {3}, 1, 126, 3, values);
  // Stage entry 0 is vertex and 4 is pixel. One call with both stages stores the values in each of
  // them separately.
  for (int stage : {0, 4}) {
    const StageEntry& e = body.stages[stage];
    EXPECT_EQ(e.layout, host::pipeline_layout{3});
    ASSERT_EQ(e.constants.size(), 1u);
    EXPECT_EQ(e.constants[0].end, 129u);
    ASSERT_EQ(e.constants[0].pages.size(), 2u);  // values 126-127 and 128: two pages
    EXPECT_EQ(e.constants[0].pages[0].index, 1u);
    EXPECT_EQ(e.constants[0].pages[0].presence, 0xC000000000000000u);
    EXPECT_EQ(Constant(e.constants, 1, 128), 6u);
    EXPECT_EQ(Constant(e.constants, 1, 125), 0xFFFFFFFFu);
  }
  // A stage that the call did not name does not even take over the layout.
  EXPECT_EQ(body.stages[1].layout, host::pipeline_layout{});

  // A lower write keeps the end mark; another layout discards what was pushed.
  RecordPushConstants(*r, shader_stage::vertex, {3}, 1, 0, 1, values);
  EXPECT_EQ(body.stages[0].constants[0].end, 129u);
  // Layout 4 differs from 3, so the vertex constants under parameter 1 go first and only the new
  // parameter 0 is left.
  RecordPushConstants(*r, shader_stage::vertex, {4}, 0, 0, 1, values);
  ASSERT_EQ(body.stages[0].constants.size(), 1u);
  EXPECT_EQ(body.stages[0].constants[0].parameter, 0u);
  // Layout 0 is taken but nothing stored.
  RecordPushConstants(*r, shader_stage::pixel, {}, 0, 0, 1, values);
  // Taking layout 0 still counts as a change of layout, so the pixel stage also loses the values
  // it had under layout 3.
  EXPECT_TRUE(body.stages[4].constants.empty());
  // Missing values or an index range that wraps: ignored.
  RecordPushConstants(*r, shader_stage::vertex, {4}, 0, 0, 2, nullptr);
  RecordPushConstants(*r, shader_stage::vertex, {4}, 0, 0xFFFFFFFE, 3, values);
  // The end mark is still 1 from the single value pushed under layout 4. In 32 bits 0xFFFFFFFE + 3
  // wraps to 1, so the wrapping range has to be caught before it is stored.
  EXPECT_EQ(body.stages[0].constants[0].end, 1u);
}

// ---- pushed descriptors -----------------------------------------------------------------------

host::descriptor_table_update Update(host::descriptor_type type, uint32_t binding, uint32_t count,
                                     const void* descriptors) {
  // Only the pointer is kept, so the array has to outlive the call that reads it, and its elements
  // must be of the kind that the type names.
  host::descriptor_table_update u;
  u.binding = binding;
  u.count = count;
  u.type = type;
  u.descriptors = descriptors;
  return u;
}

TEST(StatePushDescriptors, D3D11FillsStageSlotsWithinTheirLimits) {
  RecordPtr r = Make(device_api::d3d11);
  D3D11Body& body = As<D3D11Record>(r).body;
  const host::buffer_range ranges[2] = {{{1}, 0, 256}, {{2}, 64, 128}};
  RecordNativeDescriptors(*r, shader_stage::pixel | shader_stage::compute, {6},
                          Update(host::descriptor_type::constant_buffer, 12, 2, ranges), Gates{});
  // Bindings exist for six stages as soon as one update is kept, including the stages that this
  // call did not name.
  ASSERT_EQ(body.bindings.size(), 6u);
  EXPECT_EQ(body.bindings[4].constant_buffers[13], ranges[1]);
  EXPECT_EQ(body.bindings[5].constant_buffers[12], ranges[0]);
  EXPECT_EQ(body.bindings[0].constant_buffers[12], host::buffer_range{});
  EXPECT_EQ(body.stages[4].layout, host::pipeline_layout{6});
  EXPECT_EQ(body.stages[0].layout, host::pipeline_layout{});

  // Beyond 14 constant buffers: ignored.
  RecordNativeDescriptors(*r, shader_stage::pixel, {6}, Update(host::descriptor_type::constant_buffer, 13, 2, ranges),
                          Gates{});
  // Slots 13 and 14 would be needed, but 13 is the last. The update is refused whole; had its
  // first range been stored, slot 13 would now hold ranges[0].
  EXPECT_EQ(body.bindings[4].constant_buffers[13], ranges[1]);

  // Unordered access views only on the pixel and compute stages.
  const host::resource_view uavs[1] = {{70}};
  RecordNativeDescriptors(*r, shader_stage::vertex | shader_stage::pixel, {6},
                          Update(host::descriptor_type::texture_unordered_access_view, 1, 1, uavs), Gates{});
  // The vertex stage in the same mask is passed over without holding up the pixel stage.
  EXPECT_EQ(body.bindings[4].unordered_access_views[1], host::resource_view{70});
  EXPECT_EQ(body.bindings[0].unordered_access_views[1], host::resource_view{});

  const host::resource_view views[1] = {{80}};
  RecordNativeDescriptors(*r, shader_stage::domain, {6},
                          Update(host::descriptor_type::buffer_shader_resource_view, 127, 1, views), Gates{});
  // Slot 127 is the last of the 128 view slots; the next call starts one past it.
  EXPECT_EQ(body.bindings[2].shader_resource_views[127], host::resource_view{80});
  RecordNativeDescriptors(*r, shader_stage::domain, {6},
                          Update(host::descriptor_type::texture_shader_resource_view, 128, 1, views), Gates{});
  const host::sampler samplers[2] = {{90}, {91}};
  RecordNativeDescriptors(*r, shader_stage::hull, {6}, Update(host::descriptor_type::sampler, 15, 2, samplers),
                          Gates{});  // one past the 16 samplers
  // Slot 15 exists, but 15 + 2 exceeds 16, so not even the first sampler is stored.
  EXPECT_EQ(body.bindings[1].samplers[15], host::sampler{});
}

TEST(StatePushDescriptors, WithoutRequestSevenOnlyStageLayoutsAreKept) {
  RecordPtr r = Make(device_api::d3d11);
  D3D11Body& body = As<D3D11Record>(r).body;
  const host::buffer_range range{{1}, 0, 256};
  Gates gates;
  gates.native_descriptors = false;
  RecordNativeDescriptors(*r, shader_stage::vertex, {4}, Update(host::descriptor_type::constant_buffer, 0, 1, &range),
                          gates);
  // The layout is tracked with the gate closed as well, while the costly bindings are not even
  // allocated.
  EXPECT_EQ(body.stages[0].layout, host::pipeline_layout{4});
  EXPECT_TRUE(body.bindings.empty());

  // Updates without count, descriptors or a known type are not taken at all.
  RecordNativeDescriptors(*r, shader_stage::pixel, {5}, Update(host::descriptor_type::constant_buffer, 0, 0, &range),
                          Gates{});
  RecordNativeDescriptors(*r, shader_stage::pixel, {5}, Update(host::descriptor_type::constant_buffer, 0, 1, nullptr),
                          Gates{});
  RecordNativeDescriptors(*r, shader_stage::pixel, {5}, Update(static_cast<host::descriptor_type>(8), 0, 1, &range),
                          Gates{});
  // These three calls are turned down before the layout is looked at, so the pixel stage does not
  // move to layout 5.
  EXPECT_EQ(body.stages[4].layout, host::pipeline_layout{});
}

TEST(StatePushDescriptors, LayoutPushesResolveRegistersAndMergeBindings) {
  // Parameter 1: one range of four views at binding 2, registers t8-t11 in space 3.
  host::descriptor_range range;
  range.binding = 2;
  range.dx_register_index = 8;
  range.dx_register_space = 3;
  range.count = 4;
  range.type = host::descriptor_type::texture_shader_resource_view;
  // The constant range in front puts the views at parameter 1, so an index that is off by one
  // would meet a parameter without descriptors.
  const host::pipeline_layout_param params[2] = {host::constant_range{}, range};

  RecordPtr r = Make(device_api::d3d12);
  D3D12Body& body = As<D3D12Record>(r).body;
  const host::resource_view views[3] = {{100}, {0}, {102}};
  RecordLayoutDescriptors(*r, shader_stage::all_graphics, {11}, 1,
                          Update(host::descriptor_type::texture_shader_resource_view, 3, 3, views), params);
  // Bindings 3, 4, 5 of the range: registers 9, 10, 11; the null view makes no entry.
  const auto& pushed = body.bind_points[0].pushed;
  EXPECT_EQ(pushed.layout, host::pipeline_layout{11});
  // Register = 8 + (binding - 2). Binding 3 gives 9 and binding 5 gives 11, while binding 4 holds
  // the null view and would have been 10.
  ASSERT_EQ(pushed.descriptors.size(), 2u);
  EXPECT_EQ(pushed.descriptors[0].descriptor_class, 2u);
  EXPECT_EQ(pushed.descriptors[0].register_index, 9u);
  EXPECT_EQ(pushed.descriptors[0].space, 3u);
  EXPECT_EQ(pushed.descriptors[1].register_index, 11u);
  EXPECT_TRUE(body.bind_points[1].pushed.descriptors.empty());
  ASSERT_EQ(body.pushes.updates.size(), 1u);
  EXPECT_EQ(body.pushes.updates[0].parameter, 1u);
  // The kept update holds the raw array of three views, null one included, so it can be repeated
  // as the game made it. The resolved entries above leave the null out.
  EXPECT_EQ(body.pushes.updates[0].descriptors.size(), 3 * sizeof(host::resource_view));

  // The same register again replaces the handle; a null handle removes it.
  const host::resource_view again[2] = {{200}, {0}};
  // Binding 3 is register 9 again and gets handle 200. Binding 4 is null and had no entry, so
  // removing it changes nothing and two entries remain.
  RecordLayoutDescriptors(*r, shader_stage::all_graphics, {11}, 1,
                          Update(host::descriptor_type::texture_shader_resource_view, 3, 2, again), params);
  ASSERT_EQ(pushed.descriptors.size(), 2u);
  EXPECT_EQ(pushed.descriptors[0].handle, 200u);
  // Passing again + 1 points at the null handle. At binding 5 it removes register 11, which leaves
  // register 9 alone.
  RecordLayoutDescriptors(*r, shader_stage::all_graphics, {11}, 1,
                          Update(host::descriptor_type::texture_shader_resource_view, 5, 1, again + 1), params);
  ASSERT_EQ(pushed.descriptors.size(), 1u);
  EXPECT_EQ(body.pushes.updates.size(), 1u);  // one kept per parameter

  // Beyond the layout's parameters, or outside every range: nothing.
  RecordLayoutDescriptors(*r, shader_stage::compute, {11}, 2,
                          Update(host::descriptor_type::texture_shader_resource_view, 3, 1, views), params);
  // The range covers bindings 2 to 5, so binding 6 resolves to no register and is not stored.
  RecordLayoutDescriptors(*r, shader_stage::compute, {11}, 1,
                          Update(host::descriptor_type::texture_shader_resource_view, 6, 1, views), params);
  EXPECT_TRUE(body.bind_points[1].pushed.descriptors.empty());
}

TEST(StatePushDescriptors, ClassesAndApiRegisters) {
  host::descriptor_range range;
  range.binding = 0;
  range.dx_register_index = 4;
  // An unbounded range has no upper end, so bindings 7, 8 and 9 all fall inside it.
  range.count = host::kUnboundedDescriptorCount;
  const host::pipeline_layout_param params[1] = {range};
  const host::sampler_with_resource_view pairs[1] = {{{1}, {2}}};
  const host::buffer_range buffers[1] = {{{3}, 0, 16}};
  const host::resource_view uav[1] = {{4}};

  RecordPtr vk = Make(device_api::vulkan);
  RecordLayoutDescriptors(*vk, shader_stage::pixel, {1}, 0,
                          Update(host::descriptor_type::sampler_with_resource_view, 7, 1, pairs), params);
  RecordLayoutDescriptors(*vk, shader_stage::pixel, {1}, 0, Update(host::descriptor_type::constant_buffer, 8, 1, buffers),
                          params);
  RecordLayoutDescriptors(*vk, shader_stage::pixel, {1}, 0,
                          Update(host::descriptor_type::buffer_unordered_access_view, 9, 1, uav), params);
  const auto& d = As<VulkanRecord>(vk).body.stages[4].descriptors;
  // Three different classes pushed under the same layout and parameter stand next to each other in
  // the pixel stage's entry.
  ASSERT_EQ(d.size(), 3u);
  // Vulkan: the binding and the set (the parameter index).
  EXPECT_EQ(d[0].descriptor_class, 2u);
  EXPECT_EQ(d[0].handle, 2u);  // the view of the pair
  // Vulkan uses the binding as it is. The range's Direct3D register 4 is not added, as it is for
  // the Direct3D 9 record below.
  EXPECT_EQ(d[0].register_index, 7u);
  EXPECT_EQ(d[1].descriptor_class, 6u);
  // For a buffer range the handle is that of the buffer; offset and size are not part of it.
  EXPECT_EQ(d[1].handle, 3u);
  EXPECT_EQ(d[2].descriptor_class, 3u);

  RecordPtr d3d9 = Make(device_api::d3d9);
  RecordLayoutDescriptors(*d3d9, shader_stage::pixel, {1}, 0,
                          Update(host::descriptor_type::sampler_with_resource_view, 7, 1, pairs), params);
  EXPECT_EQ(As<D3D9Record>(d3d9).body.stages[1].descriptors.at(0).register_index, 11u);  // 4 + 7
}

// ---- descriptor tables -------------------------------------------------------------------------

TEST(StateDescriptorTables, D3D12LimitsAndLayoutChanges) {
  RecordPtr r = Make(device_api::d3d12);
  D3D12Body& body = As<D3D12Record>(r).body;
  std::vector<host::descriptor_table> tables(65);
  // Handles are 1000 plus the index in the array, which shows whether a table was taken by its
  // place in the call or by its slot.
  for (size_t i = 0; i < tables.size(); ++i) tables[i] = {1000 + i};

  RecordDescriptorTables(*r, shader_stage::compute, {5}, 62, 2, tables.data(), Gates{});
  EXPECT_EQ(body.bind_points[1].table_presence, 3ull << 62);
  // Slot 63 received the second element of the call, 1001: the array is read from its start, not
  // from the slot number.
  EXPECT_EQ(body.bind_points[1].tables[63], host::descriptor_table{1001});
  EXPECT_EQ(body.bind_points[1].changed, 1);
  EXPECT_EQ(body.bind_points[0].table_presence, 0u);

  // Sixty-four tables is the limit for first plus count: 63 + 2 is over it, and so is 0 + 65. None
  // of these calls may store a part.
  RecordDescriptorTables(*r, shader_stage::compute, {5}, 63, 2, tables.data(), Gates{});  // past 64
  RecordDescriptorTables(*r, shader_stage::compute, {5}, 0, 65, tables.data(), Gates{});
  RecordDescriptorTables(*r, shader_stage::compute, {5}, 0, 1, nullptr, Gates{});
  EXPECT_EQ(body.bind_points[1].table_presence, 3ull << 62);

  // A ray tracing stage addresses the compute bind point; another layout empties its tables.
  RecordDescriptorTables(*r, shader_stage::raygen, {6}, 0, 1, tables.data(), Gates{});
  EXPECT_EQ(body.bind_points[1].layout, host::pipeline_layout{6});
  // Bits 62 and 63 went with layout 5, so only the new table 0 is left.
  EXPECT_EQ(body.bind_points[1].table_presence, 1u);

  // Without request 0 or 8 only the bind point's layout follows.
  Gates off;
  off.descriptor_tables = false;
  // Cleared by hand, so the check below shows that following a layout is not reported as a change
  // of tables.
  body.bind_points[0].changed = 0;
  RecordDescriptorTables(*r, shader_stage::all_graphics, {7}, 0, 1, tables.data(), off);
  EXPECT_EQ(body.bind_points[0].layout, host::pipeline_layout{7});
  EXPECT_EQ(body.bind_points[0].table_presence, 0u);
  EXPECT_EQ(body.bind_points[0].changed, 0);
}

TEST(StateDescriptorTables, OtherApisClearOnLayoutChangeOrEmptyCall) {
  RecordPtr r = Make(device_api::vulkan);
  VulkanBody& body = As<VulkanRecord>(r).body;
  const uint32_t value = 1;
  const host::descriptor_table tables[2] = {{10}, {11}};
  // The bind points start without layout: the first tables bind takes layout 2.
  RecordDescriptorTables(*r, shader_stage::all_graphics | shader_stage::compute, {2}, 3, 1, tables, Gates{});
  // Pushed under the same layout 2 that the tables bind took, so a later tables bind with layout 2
  // has no reason to drop these.
  RecordPushConstants(*r, shader_stage::pixel, {2}, 0, 0, 1, &value);
  RecordPushConstants(*r, shader_stage::compute, {2}, 0, 0, 1, &value);
  RecordDescriptorTables(*r, shader_stage::all_graphics, {2}, 1, 2, tables, Gates{});
  BindPoint& graphics = body.bind_points[kGraphicsBindPoint];
  // The first call put table 10 in slot 3 and the second put 10 and 11 in slots 1 and 2. Slot 0
  // was never set and reads 0.
  EXPECT_EQ(graphics.tables, (HeapVector<host::descriptor_table>{{0}, {10}, {11}, {10}}));
  EXPECT_EQ(body.stages[4].constants.size(), 1u);  // same layout: pushes stay

  // Another layout: the graphics stages' pushes and the tables go, compute keeps its.
  RecordDescriptorTables(*r, shader_stage::all_graphics, {3}, 0, 1, tables, Gates{});
  // The array starts over instead of being overwritten at slot 0, so the old tables 1 to 3 are
  // gone as well.
  EXPECT_EQ(graphics.tables, (HeapVector<host::descriptor_table>{{10}}));
  // Pushes are stored per stage and tables per bind point, so a change of layout on a bind point
  // has to reach the entries of its stages too.
  EXPECT_TRUE(body.stages[4].constants.empty());
  EXPECT_EQ(body.stages[5].constants.size(), 1u);

  // count 0 without tables clears; stages without a bind point do nothing.
  RecordDescriptorTables(*r, shader_stage::compute, {2}, 0, 0, nullptr, Gates{});
  // The layout is still 2 here, so it is the empty call itself that clears compute's pushes
  // together with its tables.
  EXPECT_TRUE(body.stages[5].constants.empty());
  EXPECT_TRUE(body.bind_points[kComputeBindPoint].tables.empty());
  graphics.changed = 0;
  RecordDescriptorTables(*r, static_cast<shader_stage>(0x4000), {9}, 0, 1, tables, Gates{});
  EXPECT_EQ(graphics.changed, 0);
  // Layout 9 was not taken over: a mask that reaches neither bind point is dropped before the
  // layout is compared.
  EXPECT_EQ(graphics.layout, host::pipeline_layout{3});
}

}  // namespace
}  // namespace vantor::utils::state
