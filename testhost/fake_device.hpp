#pragma once
// A recording fake of the host's device for one graphics API. It creates and
// keeps every object the add-on asks for (samplers, resources with real
// memory, views, pipeline layouts and pipelines as deep copies of their
// descriptions, descriptor tables with their contents), logs every call, and
// can be told to fail chosen calls:
//
//   FakeDevice device(host::device_api::d3d12);
//   device.FailCall(DeviceCall::create_pipeline);          // the next one fails
//   device.FailCall(DeviceCall::map_buffer_region, 1, 2);  // let one pass, then fail two
//
// Destroyed objects stay on record (marked destroyed) so that tests can ask
// what was destroyed; handles are never reused. Thread-safe.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "testhost/fake_commands.hpp"
#include "testhost/fake_object.hpp"
#include "testhost/unused_slots.hpp"

namespace vantor::testhost {

// Device calls, for the call log and failure injection.
enum class DeviceCall : uint32_t {
  create_sampler,
  destroy_sampler,
  create_resource,
  destroy_resource,
  create_resource_view,
  destroy_resource_view,
  map_buffer_region,
  unmap_buffer_region,
  map_texture_region,
  unmap_texture_region,
  update_buffer_region,
  update_texture_region,
  create_pipeline,
  destroy_pipeline,
  create_pipeline_layout,
  destroy_pipeline_layout,
  allocate_descriptor_tables,
  free_descriptor_tables,
  copy_descriptor_tables,
  update_descriptor_tables,
};
std::string_view DeviceCallName(DeviceCall call);

// One logged device call: which, the object it created or addressed (the
// first one for calls on several), and whether it succeeded.
struct DeviceCallRecord {
  DeviceCall call;
  uint64_t handle = 0;
  bool ok = true;
};

struct FakeSampler {
  host::sampler_desc desc;
  bool destroyed = false;
};

struct FakeResource {
  host::resource_desc desc;
  host::resource_usage initial_state = host::resource_usage::undefined;
  bool back_buffer = false;
  bool destroyed = false;
  uint64_t device_address = 0;  // fake GPU address of byte 0
  uint32_t map_count = 0;       // maps not yet unmapped
  // Memory of each subresource (a buffer has one), allocated on first use.
  std::vector<std::vector<uint8_t>> memory;
};

struct FakeResourceView {
  host::resource resource;
  host::resource_usage usage_type = host::resource_usage::undefined;
  host::resource_view_desc desc;
  bool destroyed = false;
};

// A pipeline layout with its parameters deep-copied: range and sampler
// pointers of `params` point into this record's own storage.
struct FakePipelineLayout {
  std::vector<host::pipeline_layout_param> params;
  std::vector<std::vector<host::descriptor_range>> ranges;  // per parameter
  std::vector<std::vector<host::descriptor_range_with_static_samplers>> sampler_ranges;  // per parameter
  std::vector<std::vector<std::vector<host::sampler_desc>>> static_samplers;  // per parameter, per range
  bool destroyed = false;

  FakePipelineLayout() = default;
  FakePipelineLayout(const FakePipelineLayout&) = delete;
  FakePipelineLayout& operator=(const FakePipelineLayout&) = delete;
};

// A shader of a pipeline: its code and entry point, copied.
struct FakeShader {
  host::pipeline_subobject_type type = host::pipeline_subobject_type::unknown;
  std::vector<uint8_t> code;
  std::optional<std::string> entry_point;  // nullopt: the description had none
};

// One subobject of a pipeline description, copied. Shader subobjects keep
// their shaders; the others keep the bytes of their `count` elements (input
// layouts also their semantic names).
struct FakeSubobject {
  host::pipeline_subobject_type type = host::pipeline_subobject_type::unknown;
  uint32_t count = 0;
  std::vector<FakeShader> shaders;
  std::vector<uint8_t> bytes;
  std::vector<std::string> semantics;
};

struct FakePipeline {
  host::pipeline_layout layout;
  std::vector<FakeSubobject> subobjects;
  bool destroyed = false;

  // The first shader of a subobject type, or null.
  const FakeShader* Shader(host::pipeline_subobject_type type) const;
};

struct FakeDescriptorTable {
  host::pipeline_layout layout;
  uint32_t layout_param = 0;
  uint32_t heap_offset = 0;  // first slot of the table in the device's heap
  bool freed = false;
  // (binding, array index) -> descriptor written there.
  std::map<std::pair<uint32_t, uint32_t>, Descriptor> contents;
};

class FakeDevice : public FakeObject<DeviceUnusedSlots> {
 public:
  explicit FakeDevice(host::device_api api);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  // ---- host::Device ----
  using host::Device::get_resource_desc;
  using host::Device::get_resource_from_view;
  using host::Device::get_resource_view_desc;

  host::device_api get_api() const override { return api_; }

  bool create_sampler(const host::sampler_desc& desc, host::sampler* out_sampler) override;
  void destroy_sampler(host::sampler handle) override;

  bool create_resource(const host::resource_desc& desc, const host::subresource_data* initial_data,
                       host::resource_usage initial_state, host::resource* out_resource,
                       void** shared_handle) override;
  // The same without a shared handle, as the game creates most resources.
  bool create_resource(const host::resource_desc& desc, const host::subresource_data* initial_data,
                       host::resource_usage initial_state, host::resource* out_resource) {
    return create_resource(desc, initial_data, initial_state, out_resource, nullptr);
  }
  void destroy_resource(host::resource handle) override;
  host::resource_desc* get_resource_desc(host::resource_desc* out, host::resource handle) const override;

  bool create_resource_view(host::resource handle, host::resource_usage usage_type,
                            const host::resource_view_desc& desc, host::resource_view* out_view) override;
  void destroy_resource_view(host::resource_view handle) override;
  host::resource* get_resource_from_view(host::resource* out, host::resource_view view) const override;
  host::resource_view_desc* get_resource_view_desc(host::resource_view_desc* out,
                                                   host::resource_view view) const override;
  uint64_t get_resource_view_gpu_address(host::resource_view view) const override;

  bool map_buffer_region(host::resource handle, uint64_t offset, uint64_t size, host::map_access access,
                         void** out_data) override;
  void unmap_buffer_region(host::resource handle) override;
  bool map_texture_region(host::resource handle, uint32_t subresource, const host::subresource_box* box,
                          host::map_access access, host::subresource_data* out_data) override;
  void unmap_texture_region(host::resource handle, uint32_t subresource) override;
  void update_buffer_region(const void* data, host::resource handle, uint64_t offset, uint64_t size) override;
  void update_texture_region(const host::subresource_data& data, host::resource handle, uint32_t subresource,
                             const host::subresource_box* box) override;

  bool create_pipeline(host::pipeline_layout layout, uint32_t subobject_count,
                       const host::pipeline_subobject* subobjects, host::pipeline* out_pipeline) override;
  void destroy_pipeline(host::pipeline handle) override;
  bool create_pipeline_layout(uint32_t param_count, const host::pipeline_layout_param* params,
                              host::pipeline_layout* out_layout) override;
  void destroy_pipeline_layout(host::pipeline_layout handle) override;

  bool allocate_descriptor_tables(uint32_t count, host::pipeline_layout layout, uint32_t layout_param,
                                  host::descriptor_table* out_tables) override;
  void free_descriptor_tables(uint32_t count, const host::descriptor_table* tables) override;
  void get_descriptor_heap_offset(host::descriptor_table table, uint32_t binding, uint32_t array_offset,
                                  host::descriptor_heap* out_heap, uint32_t* out_offset) const override;
  void copy_descriptor_tables(uint32_t count, const host::descriptor_table_copy* copies) override;
  void update_descriptor_tables(uint32_t count, const host::descriptor_table_update* updates) override;

  // ---- failure injection ----
  // Lets `skip` calls of `call` succeed, then fails the next `times` ones.
  void FailCall(DeviceCall call, uint32_t skip = 0, uint32_t times = 1);
  // Fails every call of `call` until switched off.
  void FailAlways(DeviceCall call, bool on = true);
  // Descriptor tables exist on D3D12 and Vulkan; elsewhere allocation fails
  // unless switched on here.
  void SetDescriptorTablesSupported(bool supported);

  // ---- inspection ----
  std::vector<DeviceCallRecord> Calls() const;
  size_t CountCalls(DeviceCall call, bool only_successful = true) const;
  void ClearCalls();

  // Records by handle (null for a handle this device never made). Pointers
  // stay valid for the device's life.
  const FakeSampler* FindSampler(host::sampler handle) const;
  const FakeResource* FindResource(host::resource handle) const;
  const FakeResourceView* FindResourceView(host::resource_view handle) const;
  const FakePipelineLayout* FindPipelineLayout(host::pipeline_layout handle) const;
  const FakePipeline* FindPipeline(host::pipeline handle) const;
  const FakeDescriptorTable* FindDescriptorTable(host::descriptor_table handle) const;

  // Handles of live (not destroyed) objects, in creation order.
  std::vector<host::resource> LiveResources() const;
  std::vector<host::pipeline> LivePipelines() const;
  std::vector<host::pipeline_layout> LivePipelineLayouts() const;
  std::vector<host::descriptor_table> LiveDescriptorTables() const;

  // Bytes of a buffer (or of one texture subresource); empty when it has
  // none yet.
  std::span<const uint8_t> Contents(host::resource handle, uint32_t subresource = 0) const;

  // A resource that the host made itself (a swap chain's back buffer): on
  // record like any other, but not in the call log.
  host::resource CreateBackBuffer(const host::resource_desc& desc);

  // The descriptor heap all tables of this device live in.
  host::descriptor_heap Heap() const { return heap_; }

 private:
  struct Fault {
    uint32_t skip = 0;
    uint32_t times = 0;
    bool always = false;
  };

  bool ShouldFail(DeviceCall call);  // with mutex_ held
  void Log(DeviceCall call, uint64_t handle, bool ok);
  std::vector<uint8_t>* Memory(FakeResource& r, uint32_t subresource);
  FakeResource* LiveResource(uint64_t handle);
  FakeDescriptorTable* LiveTable(uint64_t handle);

  const host::device_api api_;
  const host::descriptor_heap heap_;
  mutable std::mutex mutex_;
  bool descriptor_tables_supported_;
  uint32_t next_heap_offset_ = 0;
  std::map<DeviceCall, Fault> faults_;
  std::vector<DeviceCallRecord> calls_;
  // Node-based maps: records keep their address; ordered by handle, which
  // grows with creation.
  std::map<uint64_t, FakeSampler> samplers_;
  std::map<uint64_t, FakeResource> resources_;
  std::map<uint64_t, FakeResourceView> views_;
  std::map<uint64_t, std::unique_ptr<FakePipelineLayout>> layouts_;
  std::map<uint64_t, FakePipeline> pipelines_;
  std::map<uint64_t, FakeDescriptorTable> tables_;
};

}  // namespace vantor::testhost
