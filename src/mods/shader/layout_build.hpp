#pragma once
// Layout injection, scan and build: reads a game's parameter list (the
// registers it uses, its root cost, its push constants) and builds the
// changed list that carries the slot for the block and the descriptors of the
// view bindings. Pure functions of the list, the options, the block size and
// the device's injection data: no host call and no storage. Refusals are
// logged (with the handler's name that `mode` stands for) and change nothing.
#include <cstdint>
#include <vector>

#include "host/host.hpp"
#include "mods/shader/shader.hpp"

namespace vantor::mods::shader::detail {

using ParamArray = std::vector<host::pipeline_layout_param>;
using RangeLists = std::vector<std::vector<host::descriptor_range>>;  // one per parameter

// What a parameter list holds, as both handlers need it.
struct Scan {
  uint32_t cbuffer_end = 0;
  uint32_t push_constant_params = 0;
  uint64_t root_dwords = 0;  // summed in 64 bits: 32 would wrap into budget
  int32_t sampler_param = -1;
  // Vulkan only.
  uint64_t vulkan_binding_offset = 0;  // end of the game's push constants, in values
  // The injection stages that no push-constant range of the game names: a
  // new range may name them (a stage in two ranges is invalid); the others
  // read the block through the game's ranges, extended over it.
  host::shader_stage injection_visibility = host::shader_stage{};
};

// The root cost of one parameter, in 32-bit values, as the budget of 64
// counts it. D3D12: a root constant one, a root descriptor (one buffer view or
// constant buffer at binding 0) two, a descriptor table one, an empty
// parameter or one of static samplers alone nothing. D3D9 and D3D11: push
// descriptors two, a table with static samplers one, a plain table nothing.
// D3D10 and OpenGL: their root constants only. Vulkan: nothing.
uint32_t RootCost(host::device_api api, const host::pipeline_layout_param& param);

// Scans `count` parameters (null `params` only with count 0). `register_space`
// is the injection's; `with_cbuffer_end` also finds the first register above
// the constant buffers of that space.
Scan ScanParams(const Options& options, host::device_api api, uint32_t count, const host::pipeline_layout_param* params,
                uint32_t register_space, bool with_cbuffer_end);

// Vulkan: whether every injection stage already has a range of the game, so
// that the block goes only into (extended) game ranges.
inline bool VulkanExtends(const Scan& scan) {
  return scan.push_constant_params > 0 && scan.injection_visibility == host::shader_stage{};
}

// create: the list handed to the host in place of the game's;
// clone: the list of a copy made once the game's layout exists.
enum class BuildMode { create, clone };

struct Built {
  enum class Status { ok, nothing_to_add, refused } status = Status::ok;
  ParamArray params;
  RangeLists ranges;  // the ranges that `params` point into
  bool inject_constants = false;
  bool inject_descriptors = false;
  bool extend = false;  // Vulkan: no range added, the game's are extended
  int32_t constants_index = -1;
  int32_t descriptor_index = -1;  // first new descriptor parameter
  uint32_t first_new_set = 0;     // Vulkan: set number of the first appended set
  uint32_t constant_cost = 0;
  uint32_t descriptor_cost = 0;
  uint32_t vulkan_binding_offset = 0;  // aligned: where the block starts
  host::shader_stage push_stages{};    // Vulkan: every stage of a range over the block
};

// Builds the changed parameter list: the game's parameters with a constants
// slot of `injection_count` values (0: none) and the device's descriptor
// parameters added. Status `refused` (logged) when the root budget or the
// push-constant limit forbids it, `nothing_to_add` (create mode only) when
// there is nothing to add. `layout` names the game's layout in clone mode's
// log lines.
Built BuildParams(const Options& options, uint32_t injection_count, BuildMode mode, host::device_api api,
                  const InjectionDeviceData& device, const Scan& scan, uint32_t register_index, uint32_t old_count,
                  const host::pipeline_layout_param* old_params, host::pipeline_layout layout);

// Finds the descriptor parameter that in-place injection added (-1: none).
// On Vulkan the answer is a set number: the parameter's position among the
// parameters that are not push constants.
int32_t FindDescriptorParam(host::device_api api, uint32_t count, const host::pipeline_layout_param* params,
                            const InjectionDeviceData& device);

// first + count, saturated at UINT32_MAX.
uint32_t EndOf(uint32_t first, uint32_t count);
uint32_t SumOfCounts(const std::vector<host::descriptor_range>& ranges);
// The device's first descriptor range list (empty when it has none).
std::vector<host::descriptor_range> FirstRangeList(const InjectionDeviceData& device);
// The descriptors of all the device's range lists.
uint32_t DeviceRangeCount(const InjectionDeviceData& device);
// Vulkan: the number of descriptor sets of the device's view bindings.
uint32_t DeviceSets(const InjectionDeviceData& device);

}  // namespace vantor::mods::shader::detail
