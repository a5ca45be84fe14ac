// The layout builder on its own: what a game's parameter list costs against
// the root budget, and the list built from it with the slot for the block and
// the view bindings' parameter (or the refusal), for each API family.
#include <string>
#include <vector>

#include "mods/shader/layout_build.hpp"
#include "mods_shader_test_support.hpp"

namespace vantor::mods_shader_test {
namespace {

using shader::detail::BuildMode;
using shader::detail::Built;
using shader::detail::BuildParams;
using shader::detail::RootCost;
using shader::detail::ScanParams;
using Status = Built::Status;
using host::descriptor_range_with_static_samplers;
using host::sampler_desc;

// Range entries below that hold this sampler's address carry a static sampler, and those with
// nullptr carry none. The arrays stay at file scope so that pointers into them outlast the
// parameters built from them.
const sampler_desc kSampler{};
const descriptor_range kSrv[] = {Range(descriptor_type::texture_shader_resource_view, 0)};
// A count of 0 lists the range without any descriptor in it. On D3D12 a table over it is expected
// to cost 0, where the same table over kSrv costs 1.
const descriptor_range kEmptySrv[] = {Range(descriptor_type::texture_shader_resource_view, 0, 0)};
// A single constant buffer on its own can be pushed as a root buffer, which takes two root values
// on D3D12.
const descriptor_range kRootCbv[] = {Range(descriptor_type::constant_buffer, 2)};
// The second range rules out a root buffer, so D3D12 is expected to charge 1 for the pushed list
// instead of the 2 of kRootCbv.
const descriptor_range kTwoRanges[] = {Range(descriptor_type::constant_buffer, 2),
                                       Range(descriptor_type::texture_shader_resource_view, 0, 1, 0, 1)};
// Static samplers take no root values on D3D12, so both forms made from this are expected at 0
// there; on D3D11 the table form still counts 1 and the pushed form 0.
const descriptor_range_with_static_samplers kStaticSampler[] = {
    {0, 0, 0, 1, shader_stage::all, 1, descriptor_type::sampler, &kSampler}};
// The view is what brings the cost of 1 on D3D12; the sampler beside it adds nothing.
const descriptor_range_with_static_samplers kSrvWithSampler[] = {
    {0, 0, 0, 1, shader_stage::all, 1, descriptor_type::texture_shader_resource_view, nullptr},
    {1, 0, 0, 1, shader_stage::all, 1, descriptor_type::sampler, &kSampler}};
// Uses the static sampler struct but with a null sampler, so when pushed it must cost the 2 of a
// plain root buffer and not the 0 of kStaticSampler.
const descriptor_range_with_static_samplers kRootCbvNoSampler[] = {
    {0, 3, 0, 1, shader_stage::all, 1, descriptor_type::constant_buffer, nullptr}};

// The type is passed apart from the ranges so that the same array can be tried both as a table and
// as a pushed list. The count is given by hand: 0 makes a list without ranges, and it must not
// exceed the array's length.
pipeline_layout_param List(pipeline_layout_param_type type, const descriptor_range* ranges, uint32_t count) {
  return pipeline_layout_param(type, count, ranges);
}
// Chosen by the element type of the array; the caller has to pair it with one of the static
// sampler parameter types.
pipeline_layout_param List(pipeline_layout_param_type type, const descriptor_range_with_static_samplers* ranges,
                           uint32_t count) {
  return pipeline_layout_param(type, count, ranges);
}
pipeline_layout_param SrvTable() { return List(pipeline_layout_param_type::descriptor_table, kSrv, 1); }

TEST(LayoutBuild, RootCostOfEachKindOfParameterByApi) {
  using T = pipeline_layout_param_type;
  struct Case {
    const char* name;
    pipeline_layout_param param;
    // Expected root values for each API. A Vulkan cost of 0 holds for every row, since push
    // constants there are limited by bytes and not by a root budget.
    uint32_t d3d12, d3d11, d3d10, vulkan;  // D3D9 is D3D11's, OpenGL D3D10's
  };
  // The rows come in near pairs that differ in one property: a view against an empty range, one
  // pushed range against two, a sampler against none. D3D11 charges 2 for a push even when it is
  // empty, while D3D10 charges for root constants alone.
  const Case cases[] = {
      {"root constants", Constants(0, 0, 7), 7, 7, 7, 0},
      {"table of one view", SrvTable(), 1, 0, 0, 0},
      {"table without ranges", List(T::descriptor_table, kSrv, 0), 0, 0, 0, 0},
      {"table of an empty range", List(T::descriptor_table, kEmptySrv, 1), 0, 0, 0, 0},
      {"root constant buffer", PushDescriptors(descriptor_type::constant_buffer, 2), 2, 2, 0, 0},
      {"pushed texture view", PushDescriptors(descriptor_type::texture_shader_resource_view, 0), 1, 2, 0, 0},
      {"empty push", PushDescriptors(descriptor_type::constant_buffer, 0, 0), 0, 2, 0, 0},
      {"pushed range of a root buffer", List(T::push_descriptors_with_ranges, kRootCbv, 1), 2, 2, 0, 0},
      {"pushed ranges", List(T::push_descriptors_with_ranges, kTwoRanges, 2), 1, 2, 0, 0},
      {"pushed empty range", List(T::push_descriptors_with_ranges, kEmptySrv, 1), 0, 2, 0, 0},
      {"table of a static sampler", List(T::descriptor_table_with_static_samplers, kStaticSampler, 1), 0, 1, 0, 0},
      {"table of a view and a static sampler", List(T::descriptor_table_with_static_samplers, kSrvWithSampler, 2), 1,
       1, 0, 0},
      {"pushed static sampler", List(T::push_descriptors_with_static_samplers, kStaticSampler, 1), 0, 0, 0, 0},
      {"pushed root buffer, no sampler", List(T::push_descriptors_with_static_samplers, kRootCbvNoSampler, 1), 2, 2, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RootCost(device_api::d3d12, c.param), c.d3d12);
    EXPECT_EQ(RootCost(device_api::d3d11, c.param), c.d3d11);
    EXPECT_EQ(RootCost(device_api::d3d9, c.param), c.d3d11);
    EXPECT_EQ(RootCost(device_api::d3d10, c.param), c.d3d10);
    EXPECT_EQ(RootCost(device_api::opengl, c.param), c.d3d10);
    EXPECT_EQ(RootCost(device_api::vulkan, c.param), c.vulkan);
  }
}

// The device's view bindings as device set-up makes them outside Vulkan: one
// pushed root constant buffer at b3.
void AddRootBufferBinding(shader::InjectionDeviceData& device) {
  // The ranges are filled first because the parameter on the next line is made from the stored
  // element.
  device.descriptor_ranges = {{Range(descriptor_type::constant_buffer, 3)}};
  device.descriptor_params = {pipeline_layout_param(device.descriptor_ranges[0][0])};
}
// Vulkan: set 0 of one view at binding 4.
void AddVulkanSet(shader::InjectionDeviceData& device) {
  device.descriptor_ranges = {{Range(descriptor_type::texture_shader_resource_view, 0, 1, 0, 4)}};
  // Made from the address of the stored range, so descriptor_ranges must not be changed after
  // this.
  device.descriptor_params = {List(pipeline_layout_param_type::descriptor_table, device.descriptor_ranges[0].data(), 1)};
}

// The rows use designated initializers, which must follow the order of declaration, so a new field
// goes where the rows can still name it in order.
struct BuildCase {
  const char* name;
  device_api api;
  std::vector<pipeline_layout_param> params;
  BuildMode mode = BuildMode::create;
  uint32_t injection_count = 19;
  // When false, a slot that does not fit whole must be refused instead of cut.
  bool truncate = true;  // Options::allow_truncated_injection
  // Fills in the view bindings before the build; null leaves the device without any.
  void (*device)(shader::InjectionDeviceData&) = nullptr;
  // What comes out.
  Status status = Status::ok;
  // Cost of the game's own list before anything is added. It is checked for refused rows too.
  uint64_t root_dwords = 0;
  size_t count = 0;  // parameters of the built list
  int32_t constants_index = -1;
  // Values the slot really gets, which is below injection_count when it was cut: 64 - 50 leaves 14
  // of 19.
  uint32_t constant_cost = 0;
  // Taken from the budget before the slot: with 50 spent, 64 - 50 - 2 leaves 12 values.
  uint32_t descriptor_cost = 0;
  int32_t descriptor_index = -1;
  // In 4-byte values, compared on Vulkan only. A game range of 6 values is rounded up to 8, and
  // one of 4 stays at 4.
  uint32_t vulkan_offset = 0;
};

// `values` root values of constants, then five one-value tables.
std::vector<pipeline_layout_param> CostingRootValues(uint32_t values) {
  // The five tables cost 1 each on D3D12, so 50 becomes 45 constants plus 5. `values` must be at
  // least 5 or the unsigned subtraction wraps.
  std::vector<pipeline_layout_param> params = {Constants(0, 0, values - 5)};
  for (int i = 0; i < 5; ++i) params.push_back(SrvTable());
  return params;
}

// Builds the case's list and checks what comes out (fatal failures end
// only this case).
void CheckBuild(const BuildCase& c) {
  shader::Options options;
  options.allow_truncated_injection = c.truncate;
  shader::InjectionDeviceData device;
  if (c.device != nullptr) c.device(device);
  const auto count = static_cast<uint32_t>(c.params.size());
  // The scan is handed on to BuildParams, so the build works from the same cost that is checked
  // here.
  const shader::detail::Scan scan = ScanParams(options, c.api, count, c.params.data(), 0, true);
  EXPECT_EQ(scan.root_dwords, c.root_dwords);
  const Built built = BuildParams(options, c.injection_count, c.mode, c.api, device, scan, 13, count,
                                  c.params.data(), {});
  ASSERT_EQ(built.status, c.status);
  // A refused build, or one with nothing to add, has no list to compare.
  if (c.status != Status::ok) return;
  ASSERT_EQ(built.params.size(), c.count);
  EXPECT_EQ(built.constants_index, c.constants_index);
  EXPECT_EQ(built.constant_cost, c.constant_cost);
  EXPECT_EQ(built.descriptor_cost, c.descriptor_cost);
  EXPECT_EQ(built.descriptor_index, c.descriptor_index);
  // The slot itself: as many values as it costs, at register 13 on a DX
  // API, after the game's push constants on Vulkan.
  ASSERT_GE(c.constants_index, 0);
  // Indexed by the expected position, which is in range because the list's size was asserted equal
  // to c.count.
  const pipeline_layout_param& slot = built.params[static_cast<size_t>(c.constants_index)];
  ASSERT_EQ(slot.type, pipeline_layout_param_type::push_constants);
  if (c.api == device_api::vulkan) {
    EXPECT_EQ(built.vulkan_binding_offset, c.vulkan_offset);
    // Comparing only the end covers both shapes: a separate range ends at 8 + 19 = 27, and a game
    // range extended from 0 over the block ends at 4 + 19 = 23.
    EXPECT_EQ(slot.push_constants.offset + slot.push_constants.count, c.vulkan_offset + c.constant_cost);
  } else {
    EXPECT_EQ(slot.push_constants.count, c.constant_cost);
    // D3D10 is expected to put the slot at register 0 even though 13 was asked for.
    EXPECT_EQ(slot.push_constants.dx_register_index, c.api == device_api::d3d10 ? 0u : 13u);
  }
  // The game's parameters all stay, in their order, around the new ones.
  size_t game = 0;
  // Walks the built list once and steps through the game's list at each match, so added parameters
  // are skipped but a lost or reordered one leaves `game` short. Push constants also compare
  // registers, to tell the game's from the slot; tables are matched by type alone.
  for (const pipeline_layout_param& p : built.params) {
    if (game < c.params.size() && p.type == c.params[game].type &&
        (p.type != pipeline_layout_param_type::push_constants ||
         p.push_constants.dx_register_index == c.params[game].push_constants.dx_register_index)) {
      ++game;
    }
  }
  EXPECT_EQ(game, c.params.size());
}

TEST(LayoutBuild, BuiltListCostAndRefusalByApi) {
  using T = pipeline_layout_param_type;
  // Costs 24 constants + 5 tables = 29 on D3D12, so the full slot of 19 fits with room to spare.
  const std::vector<pipeline_layout_param> tone_map = {Constants(15, 0, 24, shader_stage::compute), SrvTable(),
                                                       SrvTable(),  SrvTable(), SrvTable(), SrvTable()};
  // The DX rows move around the budget of 64: 45 + 19 fills it exactly, 50 forces a cut to 14, and
  // 64 leaves nothing, so even a slot that may be cut is refused. A clone with 50 spent is refused
  // although truncation is allowed. On Vulkan the limit is 128 bytes, or 32 values: a game range
  // of 14 rounds up to 16, and 16 + 19 = 35 does not fit.
  const std::vector<BuildCase> cases = {
      {.name = "D3D12 tone-map layout: the slot after the game's",
       .api = device_api::d3d12, .params = tone_map, .root_dwords = 29, .count = 7, .constants_index = 6,
       .constant_cost = 19},
      {.name = "D3D12 clone of the tone-map layout", .api = device_api::d3d12, .params = tone_map,
       .mode = BuildMode::clone, .root_dwords = 29, .count = 7, .constants_index = 6, .constant_cost = 19},
      {.name = "D3D12 slot cut to what the budget leaves", .api = device_api::d3d12, .params = CostingRootValues(50),
       .root_dwords = 50, .count = 7, .constants_index = 6, .constant_cost = 14},
      {.name = "D3D12 slot exactly filling the budget", .api = device_api::d3d12, .params = CostingRootValues(45),
       .root_dwords = 45, .count = 7, .constants_index = 6, .constant_cost = 19},
      {.name = "D3D12 short budget without truncation", .api = device_api::d3d12, .params = CostingRootValues(50),
       .truncate = false, .status = Status::refused, .root_dwords = 50},
      {.name = "D3D12 budget spent", .api = device_api::d3d12, .params = CostingRootValues(64),
       .status = Status::refused, .root_dwords = 64},
      {.name = "D3D12 clone never truncates", .api = device_api::d3d12, .params = CostingRootValues(50),
       .mode = BuildMode::clone, .status = Status::refused, .root_dwords = 50},
      {.name = "D3D12 view binding: a root buffer after the slot", .api = device_api::d3d12, .params = tone_map,
       .device = AddRootBufferBinding, .root_dwords = 29, .count = 8, .constants_index = 6, .constant_cost = 19,
       .descriptor_cost = 2, .descriptor_index = 7},
      {.name = "D3D12 view binding's cost comes off the slot", .api = device_api::d3d12,
       .params = CostingRootValues(50), .device = AddRootBufferBinding, .root_dwords = 50, .count = 8,
       .constants_index = 6, .constant_cost = 12, .descriptor_cost = 2, .descriptor_index = 7},
      {.name = "D3D12 new parameters go before pushed static samplers", .api = device_api::d3d12,
       .params = {Constants(0, 0, 4), List(T::push_descriptors_with_static_samplers, kStaticSampler, 1), SrvTable()},
       .root_dwords = 5, .count = 4, .constants_index = 1, .constant_cost = 19},
      {.name = "D3D12 nothing to add", .api = device_api::d3d12, .params = tone_map, .injection_count = 0,
       .status = Status::nothing_to_add, .root_dwords = 29},
      {.name = "D3D11 view binding costs two", .api = device_api::d3d11,
       .params = {Constants(0, 0, 4), PushDescriptors(descriptor_type::texture_shader_resource_view, 0)},
       .device = AddRootBufferBinding, .root_dwords = 6, .count = 4, .constants_index = 2, .constant_cost = 19,
       .descriptor_cost = 2, .descriptor_index = 3},
      {.name = "D3D10 game parameters cost their constants, the view binding two", .api = device_api::d3d10,
       .params = {Constants(0, 0, 40), PushDescriptors(descriptor_type::texture_shader_resource_view, 0)},
       .device = AddRootBufferBinding, .root_dwords = 40, .count = 4, .constants_index = 2, .constant_cost = 19,
       .descriptor_cost = 2, .descriptor_index = 3},
      {.name = "D3D10 budget short by the view binding", .api = device_api::d3d10, .params = {Constants(0, 0, 50)},
       .device = AddRootBufferBinding, .root_dwords = 50, .count = 3, .constants_index = 1, .constant_cost = 12,
       .descriptor_cost = 2, .descriptor_index = 2},
      {.name = "Vulkan block after the game's range, aligned, in a range of its own", .api = device_api::vulkan,
       .params = {Constants(0, 0, 6, shader_stage::vertex), SrvTable()}, .root_dwords = 0, .count = 3,
       .constants_index = 2, .constant_cost = 19, .vulkan_offset = 8},
      {.name = "Vulkan game range of the injection stages extended over the block", .api = device_api::vulkan,
       .params = {Constants(0, 0, 4, shader_stage::pixel | shader_stage::compute), SrvTable()}, .count = 2,
       .constants_index = 0, .constant_cost = 19, .vulkan_offset = 4},
      {.name = "Vulkan block beyond 128 bytes", .api = device_api::vulkan,
       .params = {Constants(0, 0, 14, shader_stage::vertex)}, .status = Status::refused},
      {.name = "Vulkan set appended after the game's", .api = device_api::vulkan,
       .params = {Constants(0, 0, 4, shader_stage::pixel | shader_stage::compute)}, .device = AddVulkanSet,
       .count = 2, .constants_index = 0, .constant_cost = 19, .descriptor_index = 1, .vulkan_offset = 4},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    CheckBuild(c);
  }
}

}  // namespace
}  // namespace vantor::mods_shader_test
