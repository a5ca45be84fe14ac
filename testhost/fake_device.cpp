/*
 * Plays a graphics device for tests, keeping a record per object under a fresh handle, real bytes
 * for resources and slot contents for descriptor tables. A call locks the mutex, checks its
 * arguments, may consult the injected faults, then changes the records and logs the outcome, which
 * tests read back through the inspection methods. Destroying or freeing an object sets a flag and
 * leaves its record in the map, so dead objects can still be inspected. The private helpers
 * ShouldFail, Log, LiveResource, LiveTable and Memory take no lock themselves and rely on the
 * caller holding it.
 */
#include "testhost/fake_device.hpp"

#include <algorithm>
#include <cstring>

namespace vantor::testhost {

// The switch has no default label, so compilers can warn when an enumerator is added without a
// name. The return after it serves values that match no case.
std::string_view DeviceCallName(DeviceCall call) {
  switch (call) {
    case DeviceCall::create_sampler: return "create_sampler";
    case DeviceCall::destroy_sampler: return "destroy_sampler";
    case DeviceCall::create_resource: return "create_resource";
    case DeviceCall::destroy_resource: return "destroy_resource";
    case DeviceCall::create_resource_view: return "create_resource_view";
    case DeviceCall::destroy_resource_view: return "destroy_resource_view";
    case DeviceCall::map_buffer_region: return "map_buffer_region";
    case DeviceCall::unmap_buffer_region: return "unmap_buffer_region";
    case DeviceCall::map_texture_region: return "map_texture_region";
    case DeviceCall::unmap_texture_region: return "unmap_texture_region";
    case DeviceCall::update_buffer_region: return "update_buffer_region";
    case DeviceCall::update_texture_region: return "update_texture_region";
    case DeviceCall::create_pipeline: return "create_pipeline";
    case DeviceCall::destroy_pipeline: return "destroy_pipeline";
    case DeviceCall::create_pipeline_layout: return "create_pipeline_layout";
    case DeviceCall::destroy_pipeline_layout: return "destroy_pipeline_layout";
    case DeviceCall::allocate_descriptor_tables: return "allocate_descriptor_tables";
    case DeviceCall::free_descriptor_tables: return "free_descriptor_tables";
    case DeviceCall::copy_descriptor_tables: return "copy_descriptor_tables";
    case DeviceCall::update_descriptor_tables: return "update_descriptor_tables";
  }
  return "unknown";
}

// Searches in the order the pipeline was described and returns the first match, or null when there
// is none. The pointer leads into this record and is valid as long as its subobjects are left
// alone.
const FakeShader* FakePipeline::Shader(host::pipeline_subobject_type type) const {
  for (const FakeSubobject& s : subobjects)
    for (const FakeShader& shader : s.shaders)
      if (shader.type == type) return &shader;
  return nullptr;
}

namespace {

using host::pipeline_layout_param_type;
using host::pipeline_subobject_type;

// Mapped or uploaded memory larger than this is refused, so that a wrong size
// fails the call instead of exhausting the machine.
constexpr uint64_t kMaxMemory = 256ull << 20;

// Zero levels count as one, so the result is never zero and LayoutOf can divide by it.
uint32_t LevelCount(const host::resource_desc& d) { return d.texture.levels == 0 ? 1 : d.texture.levels; }

// Counts the separately addressed pieces of a resource. The slices of a 3D texture belong to their
// level and add nothing: with 3 levels, a 2D texture of 2 layers has 6 subresources, while a 3D
// texture of depth 2 has 3.
uint32_t SubresourceCount(const host::resource_desc& d) {
  if (d.type == host::resource_type::buffer) return 1;
  const uint32_t layers = d.type == host::resource_type::texture_3d ? 1 : std::max<uint32_t>(1, d.texture.depth_or_layers);
  return LevelCount(d) * layers;
}

// Tightly packed layout of one subresource. A buffer fills in size alone. Code that walks texture
// memory must step by rows, the format's row count, and not by height, since the two need not be
// equal.
struct SubresourceLayout {
  uint32_t width = 0, height = 0, depth = 0;
  uint32_t row_pitch = 0, rows = 0;
  uint64_t size = 0;
};

// Subresources run through the levels of one layer before the next layer. With 3 levels,
// subresource 4 is level 4 % 3 = 1 of the second layer, so a 64x32 texture gives 32x16. The index
// must be checked beforehand, as Memory does, because the modulo would quietly wrap one that is
// too large.
SubresourceLayout LayoutOf(const host::resource_desc& d, uint32_t subresource) {
  SubresourceLayout l;
  if (d.type == host::resource_type::buffer) {
    l.size = d.buffer.size;
    return l;
  }
  const uint32_t level = subresource % LevelCount(d);
  // Small levels stop at one texel: a width of 4 at level 3 shifts down to 0 and is raised to 1.
  l.width = std::max<uint32_t>(1, d.texture.width >> level);
  l.height = std::max<uint32_t>(1, d.texture.height >> level);
  l.depth = d.type == host::resource_type::texture_3d ? std::max<uint32_t>(1, d.texture.depth_or_layers >> level) : 1;
  l.row_pitch = host::format_row_pitch(d.texture.format, l.width);
  l.rows = host::format_row_count(d.texture.format, l.height);
  // The first factor is widened so that the product is computed in 64 bits; a 32-bit product could
  // wrap and slip under the limit in Memory.
  l.size = uint64_t{l.row_pitch} * l.rows * l.depth;
  return l;
}

// Gives the bytes per element of a subobject's untyped data. Zero means the type is not known
// here, and CopySubobjects then keeps its type and count without data. Shader subobjects are
// handled before this is asked.
size_t ElementSize(pipeline_subobject_type type) {
  switch (type) {
    case pipeline_subobject_type::input_layout: return sizeof(host::input_element);
    case pipeline_subobject_type::blend_state: return sizeof(host::blend_desc);
    case pipeline_subobject_type::rasterizer_state: return sizeof(host::rasterizer_desc);
    case pipeline_subobject_type::depth_stencil_state: return sizeof(host::depth_stencil_desc);
    case pipeline_subobject_type::libraries: return sizeof(host::pipeline);
    case pipeline_subobject_type::shader_groups: return sizeof(host::shader_group);
    // The types from here to flags are copied as 32-bit words, so three render target formats take
    // 12 bytes.
    case pipeline_subobject_type::stream_output_state:
    case pipeline_subobject_type::primitive_topology:
    case pipeline_subobject_type::depth_stencil_format:
    case pipeline_subobject_type::render_target_formats:
    case pipeline_subobject_type::sample_mask:
    case pipeline_subobject_type::sample_count:
    case pipeline_subobject_type::viewport_count:
    case pipeline_subobject_type::dynamic_pipeline_states:
    case pipeline_subobject_type::max_vertex_count:
    case pipeline_subobject_type::max_payload_size:
    case pipeline_subobject_type::max_attribute_size:
    case pipeline_subobject_type::max_recursion_depth:
    case pipeline_subobject_type::flags:
      return sizeof(uint32_t);
    default:
      return 0;
  }
}

// This test and the next decide which list member of a parameter is read. They are kept apart
// because the two kinds of list have different range types and are stored in different vectors.
bool IsRangeList(pipeline_layout_param_type t) {
  return t == pipeline_layout_param_type::descriptor_table ||
         t == pipeline_layout_param_type::push_descriptors_with_ranges;
}
bool IsSamplerRangeList(pipeline_layout_param_type t) {
  return t == pipeline_layout_param_type::descriptor_table_with_static_samplers ||
         t == pipeline_layout_param_type::push_descriptors_with_static_samplers;
}

// Deep-copies layout parameters into `layout`; false for a malformed list.
bool CopyLayout(uint32_t count, const host::pipeline_layout_param* params, FakePipelineLayout& layout) {
  // Checked before count sizes anything. A null array is acceptable when count is zero.
  if (count == 0xFFFFFFFF || (count > 0 && params == nullptr)) return false;
  layout.params.assign(params, params + count);
  // Each side vector gets one slot per parameter, used or not, so that index i means the same
  // parameter in all of them.
  layout.ranges.resize(count);
  layout.sampler_ranges.resize(count);
  layout.static_samplers.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const host::pipeline_layout_param& p = params[i];
    if (IsRangeList(p.type)) {
      const auto& list = p.type == pipeline_layout_param_type::descriptor_table ? p.descriptor_table
                                                                                : p.push_descriptors_with_ranges;
      // Returning here leaves layout partly filled, so a caller has to discard it on false, as
      // create_pipeline_layout does.
      if (list.count > 0 && list.ranges == nullptr) return false;
      layout.ranges[i].assign(list.ranges, list.ranges + list.count);
    } else if (IsSamplerRangeList(p.type)) {
      const auto& list = p.type == pipeline_layout_param_type::descriptor_table_with_static_samplers
                             ? p.descriptor_table_with_static_samplers
                             : p.push_descriptors_with_static_samplers;
      if (list.count > 0 && list.ranges == nullptr) return false;
      layout.sampler_ranges[i].assign(list.ranges, list.ranges + list.count);
      layout.static_samplers[i].resize(list.count);
      for (uint32_t r = 0; r < list.count; ++r) {
        const auto& range = list.ranges[r];
        // An unbounded range has no real number of samplers to copy. Its list stays empty, and the
        // second pass then sets its pointer to null.
        if (range.static_samplers != nullptr && range.count != host::kUnboundedDescriptorCount)
          layout.static_samplers[i][r].assign(range.static_samplers, range.static_samplers + range.count);
      }
    }
  }
  // Point the copies at the record's own storage.
  for (uint32_t i = 0; i < count; ++i) {
    // The copied parameters still hold the caller's pointers until this pass replaces them.
    // Afterwards they lead into the record's own vectors, so a plain copy of the record would
    // point at the storage of the first one.
    host::pipeline_layout_param& p = layout.params[i];
    if (IsRangeList(p.type)) {
      auto& list = p.type == pipeline_layout_param_type::descriptor_table ? p.descriptor_table
                                                                          : p.push_descriptors_with_ranges;
      list.ranges = layout.ranges[i].empty() ? nullptr : layout.ranges[i].data();
    } else if (IsSamplerRangeList(p.type)) {
      auto& ranges = layout.sampler_ranges[i];
      // Ranges that came without static samplers keep their null pointer; the others are aimed at
      // the copied list with the same i and r.
      for (size_t r = 0; r < ranges.size(); ++r)
        if (ranges[r].static_samplers != nullptr)
          ranges[r].static_samplers = layout.static_samplers[i][r].empty() ? nullptr : layout.static_samplers[i][r].data();
      auto& list = p.type == pipeline_layout_param_type::descriptor_table_with_static_samplers
                       ? p.descriptor_table_with_static_samplers
                       : p.push_descriptors_with_static_samplers;
      list.ranges = ranges.empty() ? nullptr : ranges.data();
    }
  }
  return true;
}

// Deep-copies a pipeline description; false for a malformed one.
bool CopySubobjects(uint32_t count, const host::pipeline_subobject* subobjects, std::vector<FakeSubobject>& out) {
  // Copies are appended to out as the loop goes, so a false return can leave some behind.
  // create_pipeline drops its whole record in that case.
  if (count > 0 && subobjects == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const host::pipeline_subobject& s = subobjects[i];
    FakeSubobject copy;
    copy.type = s.type;
    copy.count = s.count;
    if (s.count > 0 && s.data == nullptr) return false;
    // Shaders need their own branch, because a shader_desc holds pointers to code and entry point,
    // and copying its raw bytes would keep the caller's memory in use.
    if (host::is_shader_subobject(s.type)) {
      const auto* descs = static_cast<const host::shader_desc*>(s.data);
      for (uint32_t j = 0; j < s.count; ++j) {
        const host::shader_desc& d = descs[j];
        if (d.code_size > 0 && d.code == nullptr) return false;
        FakeShader shader;
        shader.type = s.type;
        const auto* bytes = static_cast<const uint8_t*>(d.code);
        if (d.code_size > 0) shader.code.assign(bytes, bytes + d.code_size);
        // A missing entry point is allowed and leaves the field at its default.
        if (d.entry_point != nullptr) shader.entry_point = d.entry_point;
        copy.shaders.push_back(std::move(shader));
      }
    } else if (const size_t size = ElementSize(s.type); size > 0 && s.count > 0) {
      const auto* bytes = static_cast<const uint8_t*>(s.data);
      copy.bytes.assign(bytes, bytes + size * s.count);
      // The raw bytes of an input element still contain the caller's semantic pointer, which may
      // dangle later. The names are therefore copied as well, with semantics[j] belonging to
      // element j and a null name stored as an empty one, which keeps the indices aligned.
      if (s.type == pipeline_subobject_type::input_layout) {
        const auto* elements = static_cast<const host::input_element*>(s.data);
        for (uint32_t j = 0; j < s.count; ++j)
          copy.semantics.emplace_back(elements[j].semantic != nullptr ? elements[j].semantic : "");
      }
    }
    // A subobject of unknown type is recorded too, with its type and count, and does not make the
    // description malformed.
    out.push_back(std::move(copy));
  }
  return true;
}

// Finds a record whether or not it has been destroyed; use LiveResource or LiveTable where a dead
// object must be refused. The caller holds the mutex.
template <class Map>
auto* FindIn(const Map& map, uint64_t handle) {
  const auto it = map.find(handle);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Descriptor tables start out supported on D3D12 and Vulkan and unsupported elsewhere;
// SetDescriptorTablesSupported can override this. The single heap handle made here is reported for
// the tables of this device.
FakeDevice::FakeDevice(host::device_api api)
    : api_(api),
      heap_{NextHandle()},
      descriptor_tables_supported_(api == host::device_api::d3d12 || api == host::device_api::vulkan) {}

FakeDevice::~FakeDevice() = default;

// Decides whether this call is to fail and uses up the plan as it does so. With skip 2 and times
// 1, two calls pass, the third fails and later ones pass. Callers test it last in their
// conditions, so a call already refused for its arguments does not consume a planned fault. While
// always is set, the counters stand still.
bool FakeDevice::ShouldFail(DeviceCall call) {
  const auto it = faults_.find(call);
  if (it == faults_.end()) return false;
  Fault& f = it->second;
  if (f.always) return true;
  if (f.skip > 0) {
    --f.skip;
    return false;
  }
  if (f.times > 0) {
    --f.times;
    return true;
  }
  return false;
}

// Appends in call order, and since the mutex is held the log matches the order in which the
// records changed. Failed creations are logged with handle 0.
void FakeDevice::Log(DeviceCall call, uint64_t handle, bool ok) { calls_.push_back({call, handle, ok}); }

// Null for an unknown handle as well as for a destroyed resource, so callers treat both alike.
FakeResource* FakeDevice::LiveResource(uint64_t handle) {
  const auto it = resources_.find(handle);
  return it == resources_.end() || it->second.destroyed ? nullptr : &it->second;
}

FakeDescriptorTable* FakeDevice::LiveTable(uint64_t handle) {
  const auto it = tables_.find(handle);
  return it == tables_.end() || it->second.freed ? nullptr : &it->second;
}

// Returns the bytes of a subresource, allocating them zero-filled on first use, so a resource that
// is never touched costs no memory. Null means an index out of range, an empty layout or more than
// kMaxMemory; exactly 256 MiB is still accepted.
std::vector<uint8_t>* FakeDevice::Memory(FakeResource& r, uint32_t subresource) {
  if (subresource >= SubresourceCount(r.desc)) return nullptr;
  const uint64_t size = LayoutOf(r.desc, subresource).size;
  if (size == 0 || size > kMaxMemory) return nullptr;
  // The outer vector is sized for the whole resource at once. Growing it per subresource could
  // move its elements later, while callers hold a pointer to one of them.
  if (r.memory.size() <= subresource) r.memory.resize(SubresourceCount(r.desc));
  std::vector<uint8_t>& m = r.memory[subresource];
  // The size follows from the description, so this resizes once and pointers handed out by a map
  // call stay valid when the memory is asked for again.
  if (m.size() != size) m.resize(static_cast<size_t>(size));
  return &m;
}

// ---- samplers ----

bool FakeDevice::create_sampler(const host::sampler_desc& desc, host::sampler* out_sampler) {
  std::lock_guard lock(mutex_);
  if (out_sampler == nullptr || ShouldFail(DeviceCall::create_sampler)) {
    Log(DeviceCall::create_sampler, 0, false);
    return false;
  }
  const uint64_t h = NextHandle();
  samplers_[h] = FakeSampler{desc, false};
  *out_sampler = host::sampler{h};
  Log(DeviceCall::create_sampler, h, true);
  return true;
}

void FakeDevice::destroy_sampler(host::sampler handle) {
  std::lock_guard lock(mutex_);
  const auto it = samplers_.find(handle.handle);
  // A second destroy of the same handle finds the flag set and is logged as failed, which lets a
  // test detect it.
  const bool ok = it != samplers_.end() && !it->second.destroyed;
  if (ok) it->second.destroyed = true;
  // Destroying handle 0 does nothing and counts as success.
  Log(DeviceCall::destroy_sampler, handle.handle, ok || handle.handle == 0);
}

// ---- resources ----

bool FakeDevice::create_resource(const host::resource_desc& desc, const host::subresource_data* initial_data,
                                 host::resource_usage initial_state, host::resource* out_resource,
                                 void** shared_handle) {
  std::lock_guard lock(mutex_);
  // Sharing between devices is not played: asking for a shared handle fails.
  const bool valid = out_resource != nullptr && shared_handle == nullptr && desc.type != host::resource_type::unknown &&
                     (desc.type != host::resource_type::buffer || desc.buffer.size > 0) &&
                     (desc.type == host::resource_type::buffer || desc.texture.width > 0);
  // A buffer needs a size and a texture a width. Zero for height, depth or levels is let through,
  // because the layout helpers raise those to one.
  if (!valid || ShouldFail(DeviceCall::create_resource)) {
    if (out_resource != nullptr) *out_resource = {};
    Log(DeviceCall::create_resource, 0, false);
    return false;
  }
  const uint64_t h = NextHandle();
  FakeResource& r = resources_[h];
  r.desc = desc;
  r.initial_state = initial_state;
  // Handle 3 gets 0x30000. The address is a number for tests to compare, with no memory behind it,
  // and differs from one handle to the next.
  r.device_address = h << 16;
  if (initial_data != nullptr) {
    for (uint32_t s = 0; s < SubresourceCount(desc); ++s) {
      // initial_data must have one entry per subresource, in the order LayoutOf assumes.
      const host::subresource_data& src = initial_data[s];
      std::vector<uint8_t>* m = Memory(r, s);
      // A subresource without source data, or too large to store, is skipped and the creation
      // still succeeds.
      if (m == nullptr || src.data == nullptr) continue;
      if (desc.type == host::resource_type::buffer) {
        // The pitches are ignored for a buffer, and the source must hold the full size given in
        // the description.
        std::memcpy(m->data(), src.data, m->size());
        continue;
      }
      const SubresourceLayout l = LayoutOf(desc, s);
      // A zero pitch means the source is packed like the stored copy.
      const uint32_t src_row = src.row_pitch != 0 ? src.row_pitch : l.row_pitch;
      const uint32_t src_slice = src.slice_pitch != 0 ? src.slice_pitch : src_row * l.rows;
      // Copies row by row because the two pitches may differ. With stored rows of 16 bytes and a
      // source pitch of 256, row 1 is read at 256 and written at 16. Taking the smaller pitch
      // keeps a copy inside its own row on both sides.
      for (uint32_t z = 0; z < l.depth; ++z)
        for (uint32_t y = 0; y < l.rows; ++y)
          std::memcpy(m->data() + (uint64_t{z} * l.rows + y) * l.row_pitch,
                      static_cast<const uint8_t*>(src.data) + uint64_t{z} * src_slice + uint64_t{y} * src_row,
                      std::min(src_row, l.row_pitch));
    }
  }
  *out_resource = host::resource{h};
  Log(DeviceCall::create_resource, h, true);
  return true;
}

// Adds a resource on behalf of the game's swap chain. It is not logged and ignores injected
// faults, so CountCalls does not see it, though LiveResources lists it.
host::resource FakeDevice::CreateBackBuffer(const host::resource_desc& desc) {
  std::lock_guard lock(mutex_);
  const uint64_t h = NextHandle();
  FakeResource& r = resources_[h];
  r.desc = desc;
  r.initial_state = host::resource_usage::present;
  r.back_buffer = true;
  r.device_address = h << 16;
  return host::resource{h};
}

void FakeDevice::destroy_resource(host::resource handle) {
  std::lock_guard lock(mutex_);
  FakeResource* r = LiveResource(handle.handle);
  if (r != nullptr) {
    // The description stays readable, but the bytes are released, so pointers from a map call and
    // spans from Contents are invalid from here on. Views of the resource are not touched.
    r->destroyed = true;
    r->memory.clear();
  }
  Log(DeviceCall::destroy_resource, handle.handle, r != nullptr || handle.handle == 0);
}

// Answers for destroyed resources too, and gives a default description for an unknown handle. out
// must not be null.
host::resource_desc* FakeDevice::get_resource_desc(host::resource_desc* out, host::resource handle) const {
  std::lock_guard lock(mutex_);
  const FakeResource* r = FindIn(resources_, handle.handle);
  *out = r != nullptr ? r->desc : host::resource_desc{};
  return out;
}

bool FakeDevice::create_resource_view(host::resource handle, host::resource_usage usage_type,
                                      const host::resource_view_desc& desc, host::resource_view* out_view) {
  std::lock_guard lock(mutex_);
  // A view may be made without a resource by passing handle 0; a nonzero handle has to name a live
  // one.
  if (out_view == nullptr || (handle.handle != 0 && LiveResource(handle.handle) == nullptr) ||
      ShouldFail(DeviceCall::create_resource_view)) {
    if (out_view != nullptr) *out_view = {};
    Log(DeviceCall::create_resource_view, 0, false);
    return false;
  }
  const uint64_t h = NextHandle();
  views_[h] = FakeResourceView{handle, usage_type, desc, false};
  *out_view = host::resource_view{h};
  Log(DeviceCall::create_resource_view, h, true);
  return true;
}

void FakeDevice::destroy_resource_view(host::resource_view handle) {
  std::lock_guard lock(mutex_);
  const auto it = views_.find(handle.handle);
  const bool ok = it != views_.end() && !it->second.destroyed;
  if (ok) it->second.destroyed = true;
  Log(DeviceCall::destroy_resource_view, handle.handle, ok || handle.handle == 0);
}

// Returns the handle stored when the view was made, even if the view or its resource has since
// been destroyed.
host::resource* FakeDevice::get_resource_from_view(host::resource* out, host::resource_view view) const {
  std::lock_guard lock(mutex_);
  const FakeResourceView* v = FindIn(views_, view.handle);
  *out = v != nullptr ? v->resource : host::resource{};
  return out;
}

host::resource_view_desc* FakeDevice::get_resource_view_desc(host::resource_view_desc* out,
                                                             host::resource_view view) const {
  std::lock_guard lock(mutex_);
  const FakeResourceView* v = FindIn(views_, view.handle);
  *out = v != nullptr ? v->desc : host::resource_view_desc{};
  return out;
}

uint64_t FakeDevice::get_resource_view_gpu_address(host::resource_view view) const {
  std::lock_guard lock(mutex_);
  const FakeResourceView* v = FindIn(views_, view.handle);
  if (v == nullptr) return 0;
  const FakeResource* r = FindIn(resources_, v->resource.handle);
  if (r == nullptr) return 0;
  // The offset of a buffer view is added to the base: 256 into the resource at 0x30000 gives
  // 0x30100. Other views report the base itself.
  return r->device_address + (v->desc.type == host::resource_view_type::buffer ? v->desc.buffer.offset : 0);
}

bool FakeDevice::map_buffer_region(host::resource handle, uint64_t offset, uint64_t size, host::map_access,
                                   void** out_data) {
  std::lock_guard lock(mutex_);
  FakeResource* r = LiveResource(handle.handle);
  const bool mappable = r != nullptr && r->desc.type == host::resource_type::buffer &&
                        r->desc.heap != host::memory_heap::gpu_only && out_data != nullptr;
  // Memory is not asked for unless the resource is a live buffer outside the gpu_only heap, so a
  // refused map allocates nothing.
  std::vector<uint8_t>* m = mappable ? Memory(*r, 0) : nullptr;
  const uint64_t total = m != nullptr ? m->size() : 0;
  // The whole size means from offset to the end: in a buffer of 1024 bytes, offset 256 gives 768.
  // The minimum keeps the subtraction from wrapping for an offset beyond the end, which the next
  // check refuses.
  const uint64_t length = size == host::kWholeSize ? total - std::min(offset, total) : size;
  // Comparing length with total - offset avoids the sum offset + length, which could overflow. It
  // depends on offset > total having been ruled out first.
  if (m == nullptr || offset > total || length > total - offset || ShouldFail(DeviceCall::map_buffer_region)) {
    if (out_data != nullptr) *out_data = nullptr;
    Log(DeviceCall::map_buffer_region, handle.handle, false);
    return false;
  }
  // Maps are counted, so a buffer mapped twice needs two unmaps.
  ++r->map_count;
  *out_data = m->data() + offset;
  Log(DeviceCall::map_buffer_region, handle.handle, true);
  return true;
}

void FakeDevice::unmap_buffer_region(host::resource handle) {
  std::lock_guard lock(mutex_);
  FakeResource* r = LiveResource(handle.handle);
  // An unmap without a matching map leaves the count at zero and is logged as failed.
  const bool ok = r != nullptr && r->map_count > 0;
  if (ok) --r->map_count;
  Log(DeviceCall::unmap_buffer_region, handle.handle, ok);
}

bool FakeDevice::map_texture_region(host::resource handle, uint32_t subresource, const host::subresource_box* box,
                                    host::map_access, host::subresource_data* out_data) {
  std::lock_guard lock(mutex_);
  FakeResource* r = LiveResource(handle.handle);
  const bool mappable = r != nullptr && r->desc.type != host::resource_type::buffer &&
                        r->desc.heap != host::memory_heap::gpu_only && out_data != nullptr;
  std::vector<uint8_t>* m = mappable ? Memory(*r, subresource) : nullptr;
  if (m == nullptr || ShouldFail(DeviceCall::map_texture_region)) {
    if (out_data != nullptr) *out_data = {};
    Log(DeviceCall::map_texture_region, handle.handle, false);
    return false;
  }
  const SubresourceLayout l = LayoutOf(r->desc, subresource);
  uint64_t offset = 0;
  // The box moves the returned pointer to its origin, while the pitches remain those of the full
  // subresource. With a row pitch of 256, 32 rows and 4-byte texels, front 1, top 2, left 4 gives
  // 8192 + 512 + 16 = 8720. The offset is limited to the end of the memory below.
  if (box != nullptr)
    offset = uint64_t{box->front} * l.row_pitch * l.rows +
             uint64_t{host::format_row_count(r->desc.texture.format, box->top)} * l.row_pitch +
             host::format_row_pitch(r->desc.texture.format, box->left);
  ++r->map_count;
  *out_data = host::subresource_data{m->data() + std::min<uint64_t>(offset, m->size()), l.row_pitch,
                                     l.row_pitch * l.rows};
  Log(DeviceCall::map_texture_region, handle.handle, true);
  return true;
}

// The subresource is ignored because the map count belongs to the resource as a whole.
void FakeDevice::unmap_texture_region(host::resource handle, uint32_t) {
  std::lock_guard lock(mutex_);
  FakeResource* r = LiveResource(handle.handle);
  const bool ok = r != nullptr && r->map_count > 0;
  if (ok) --r->map_count;
  Log(DeviceCall::unmap_texture_region, handle.handle, ok);
}

void FakeDevice::update_buffer_region(const void* data, host::resource handle, uint64_t offset, uint64_t size) {
  std::lock_guard lock(mutex_);
  FakeResource* r = LiveResource(handle.handle);
  std::vector<uint8_t>* m =
      r != nullptr && r->desc.type == host::resource_type::buffer ? Memory(*r, 0) : nullptr;
  // The offset is tested first so that the subtraction cannot wrap. As the call returns nothing, a
  // refused update shows up in the log alone. The heap is not checked, so gpu_only buffers can be
  // updated as well.
  const bool ok = m != nullptr && data != nullptr && offset <= m->size() && size <= m->size() - offset;
  if (ok) std::memcpy(m->data() + offset, data, static_cast<size_t>(size));
  Log(DeviceCall::update_buffer_region, handle.handle, ok);
}

void FakeDevice::update_texture_region(const host::subresource_data& data, host::resource handle,
                                       uint32_t subresource, const host::subresource_box* box) {
  std::lock_guard lock(mutex_);
  FakeResource* r = LiveResource(handle.handle);
  std::vector<uint8_t>* m =
      r != nullptr && r->desc.type != host::resource_type::buffer ? Memory(*r, subresource) : nullptr;
  bool ok = m != nullptr && data.data != nullptr;
  if (ok) {
    const SubresourceLayout l = LayoutOf(r->desc, subresource);
    const host::format f = r->desc.texture.format;
    // Without a box the update covers the whole level, using the dimensions of this subresource
    // and not those of the top level.
    const host::subresource_box whole{0, 0, 0, l.width, l.height, l.depth};
    const host::subresource_box& b = box != nullptr ? *box : whole;
    // The box must lie inside the level and must not be inverted, or the unsigned differences
    // below would wrap. An empty box passes and copies nothing.
    ok = b.right <= l.width && b.bottom <= l.height && b.back <= l.depth && b.left <= b.right && b.top <= b.bottom &&
         b.front <= b.back;
    if (ok) {
      // Differences of pitches and row counts turn texels into bytes and stored rows. With 4-byte
      // texels, left 2 and right 6 give 24 - 8 = 16 bytes.
      const uint32_t bytes = host::format_row_pitch(f, b.right) - host::format_row_pitch(f, b.left);
      const uint32_t first_row = host::format_row_count(f, b.top);
      const uint32_t rows = host::format_row_count(f, b.bottom) - first_row;
      // A zero pitch here means rows packed to the width of the box, which may be narrower than
      // the texture.
      const uint32_t src_row = data.row_pitch != 0 ? data.row_pitch : bytes;
      const uint32_t src_slice = data.slice_pitch != 0 ? data.slice_pitch : src_row * rows;
      // The target position starts at the box origin, but the source starts at its first byte:
      // data holds just the box, not a full image.
      for (uint32_t z = 0; z < b.depth(); ++z)
        for (uint32_t y = 0; y < rows; ++y)
          std::memcpy(m->data() + (uint64_t{b.front + z} * l.rows + first_row + y) * l.row_pitch +
                          host::format_row_pitch(f, b.left),
                      static_cast<const uint8_t*>(data.data) + uint64_t{z} * src_slice + uint64_t{y} * src_row,
                      std::min(bytes, src_row));
    }
  }
  Log(DeviceCall::update_texture_region, handle.handle, ok);
}

// ---- pipelines and layouts ----

bool FakeDevice::create_pipeline(host::pipeline_layout layout, uint32_t subobject_count,
                                 const host::pipeline_subobject* subobjects, host::pipeline* out_pipeline) {
  std::lock_guard lock(mutex_);
  FakePipeline record;
  record.layout = layout;
  bool ok = out_pipeline != nullptr && CopySubobjects(subobject_count, subobjects, record.subobjects);
  // Layout 0 is accepted as no layout; another handle must name a layout that is still alive.
  if (ok && layout.handle != 0) {
    const auto it = layouts_.find(layout.handle);
    ok = it != layouts_.end() && !it->second->destroyed;
  }
  if (!ok || ShouldFail(DeviceCall::create_pipeline)) {
    if (out_pipeline != nullptr) *out_pipeline = {};
    Log(DeviceCall::create_pipeline, 0, false);
    return false;
  }
  const uint64_t h = NextHandle();
  // The record is moved so that shader code already copied is not copied again.
  pipelines_.emplace(h, std::move(record));
  *out_pipeline = host::pipeline{h};
  Log(DeviceCall::create_pipeline, h, true);
  return true;
}

void FakeDevice::destroy_pipeline(host::pipeline handle) {
  std::lock_guard lock(mutex_);
  const auto it = pipelines_.find(handle.handle);
  const bool ok = it != pipelines_.end() && !it->second.destroyed;
  if (ok) it->second.destroyed = true;
  Log(DeviceCall::destroy_pipeline, handle.handle, ok || handle.handle == 0);
}

bool FakeDevice::create_pipeline_layout(uint32_t param_count, const host::pipeline_layout_param* params,
                                        host::pipeline_layout* out_layout) {
  std::lock_guard lock(mutex_);
  // The record is held by pointer so that it keeps its address and is never copied, which the
  // pointers set by CopyLayout need.
  auto record = std::make_unique<FakePipelineLayout>();
  if (out_layout == nullptr || !CopyLayout(param_count, params, *record) ||
      ShouldFail(DeviceCall::create_pipeline_layout)) {
    if (out_layout != nullptr) *out_layout = {};
    Log(DeviceCall::create_pipeline_layout, 0, false);
    return false;
  }
  const uint64_t h = NextHandle();
  layouts_.emplace(h, std::move(record));
  *out_layout = host::pipeline_layout{h};
  Log(DeviceCall::create_pipeline_layout, h, true);
  return true;
}

void FakeDevice::destroy_pipeline_layout(host::pipeline_layout handle) {
  std::lock_guard lock(mutex_);
  const auto it = layouts_.find(handle.handle);
  const bool ok = it != layouts_.end() && !it->second->destroyed;
  if (ok) it->second->destroyed = true;
  Log(DeviceCall::destroy_pipeline_layout, handle.handle, ok || handle.handle == 0);
}

// ---- descriptor tables ----

bool FakeDevice::allocate_descriptor_tables(uint32_t count, host::pipeline_layout layout, uint32_t layout_param,
                                            host::descriptor_table* out_tables) {
  std::lock_guard lock(mutex_);
  const auto it = layouts_.find(layout.handle);
  // Allocation needs table support, a live layout and a parameter index within it. The type of
  // that parameter is not examined.
  const bool ok = descriptor_tables_supported_ && out_tables != nullptr && it != layouts_.end() &&
                  !it->second->destroyed && layout_param < it->second->params.size();
  if (!ok || ShouldFail(DeviceCall::allocate_descriptor_tables)) {
    // On failure the caller's handles are cleared, so stale values cannot be mistaken for new
    // tables.
    for (uint32_t i = 0; out_tables != nullptr && i < count; ++i) out_tables[i] = {};
    Log(DeviceCall::allocate_descriptor_tables, 0, false);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t h = NextHandle();
    FakeDescriptorTable& t = tables_[h];
    t.layout = layout;
    t.layout_param = layout_param;
    // Each table is given 0x1000 heap slots of its own, so offsets of different tables stay apart
    // while binding plus array offset is below 4096.
    t.heap_offset = next_heap_offset_;
    next_heap_offset_ += 0x1000;
    out_tables[i] = host::descriptor_table{h};
  }
  // One entry is logged per call, whatever the count, and it carries the first table's handle, or
  // 0 when count is zero.
  Log(DeviceCall::allocate_descriptor_tables, count > 0 ? out_tables[0].handle : 0, true);
  return true;
}

void FakeDevice::free_descriptor_tables(uint32_t count, const host::descriptor_table* tables) {
  std::lock_guard lock(mutex_);
  bool ok = tables != nullptr || count == 0;
  for (uint32_t i = 0; tables != nullptr && i < count; ++i) {
    // Zero handles are skipped without counting as an error.
    if (tables[i].handle == 0) continue;
    // A dead or unknown table marks the call as failed, but the remaining ones are still freed.
    // Listing a table twice has the same effect, since its second turn finds it freed.
    FakeDescriptorTable* t = LiveTable(tables[i].handle);
    if (t != nullptr)
      t->freed = true;
    else
      ok = false;
  }
  Log(DeviceCall::free_descriptor_tables, tables != nullptr && count > 0 ? tables[0].handle : 0, ok);
}

void FakeDevice::get_descriptor_heap_offset(host::descriptor_table table, uint32_t binding, uint32_t array_offset,
                                            host::descriptor_heap* out_heap, uint32_t* out_offset) const {
  std::lock_guard lock(mutex_);
  const FakeDescriptorTable* t = FindIn(tables_, table.handle);
  // Either output may be null when the caller does not want it.
  if (out_heap != nullptr) *out_heap = t != nullptr ? heap_ : host::descriptor_heap{};
  // Binding 3 with array offset 2 in a table at 0x2000 gives 0x2005. An unknown table gives 0,
  // while a freed one still reports its place.
  if (out_offset != nullptr) *out_offset = t != nullptr ? t->heap_offset + binding + array_offset : 0;
}

void FakeDevice::copy_descriptor_tables(uint32_t count, const host::descriptor_table_copy* copies) {
  std::lock_guard lock(mutex_);
  bool ok = copies != nullptr || count == 0;
  for (uint32_t i = 0; copies != nullptr && i < count; ++i) {
    const host::descriptor_table_copy& c = copies[i];
    FakeDescriptorTable* source = LiveTable(c.source_table.handle);
    FakeDescriptorTable* dest = LiveTable(c.dest_table.handle);
    // A copy with a dead table on either side is skipped and the others go ahead, so a call logged
    // as failed may have been carried out in part.
    if (source == nullptr || dest == nullptr) {
      ok = false;
      continue;
    }
    // Array offsets advance together on both sides: count 2 from offset 1 to offset 4 copies 1 to
    // 4 and 2 to 5. A slot that is empty in the source is erased in the destination, so no old
    // descriptor survives there.
    for (uint32_t j = 0; j < c.count; ++j) {
      const auto from = source->contents.find({c.source_binding, c.source_array_offset + j});
      if (from != source->contents.end())
        dest->contents[{c.dest_binding, c.dest_array_offset + j}] = from->second;
      else
        dest->contents.erase({c.dest_binding, c.dest_array_offset + j});
    }
  }
  Log(DeviceCall::copy_descriptor_tables, copies != nullptr && count > 0 ? copies[0].dest_table.handle : 0, ok);
}

void FakeDevice::update_descriptor_tables(uint32_t count, const host::descriptor_table_update* updates) {
  std::lock_guard lock(mutex_);
  bool ok = updates != nullptr || count == 0;
  for (uint32_t i = 0; updates != nullptr && i < count; ++i) {
    const host::descriptor_table_update& u = updates[i];
    FakeDescriptorTable* t = LiveTable(u.table.handle);
    const std::vector<Descriptor> descriptors = CopyDescriptors(u.type, u.count, u.descriptors);
    // The size differs from count when the array was null or the type unknown, and then no slot of
    // this update is written. An update of zero descriptors passes, even with a null array.
    if (t == nullptr || descriptors.size() != u.count) {
      ok = false;
      continue;
    }
    // Slots are keyed by binding and array offset, so a later write replaces an earlier one,
    // whatever its type.
    for (uint32_t j = 0; j < u.count; ++j) t->contents[{u.binding, u.array_offset + j}] = descriptors[j];
  }
  Log(DeviceCall::update_descriptor_tables, updates != nullptr && count > 0 ? updates[0].table.handle : 0, ok);
}

// ---- failure injection ----

void FakeDevice::FailCall(DeviceCall call, uint32_t skip, uint32_t times) {
  // Replaces the earlier counters for this call and does not add to them. Skip 1 with times 2
  // makes the second and third eligible calls fail. Faults are consulted by the create, map and
  // allocate calls; destroy, unmap, update, copy and free never ask for them.
  std::lock_guard lock(mutex_);
  Fault& f = faults_[call];
  f.skip = skip;
  f.times = times;
}

void FakeDevice::FailAlways(DeviceCall call, bool on) {
  std::lock_guard lock(mutex_);
  // Kept apart from the counters, so switching it off brings back whatever is left of an earlier
  // FailCall.
  faults_[call].always = on;
}

void FakeDevice::SetDescriptorTablesSupported(bool supported) {
  std::lock_guard lock(mutex_);
  // Affects later allocations; tables that already exist keep working.
  descriptor_tables_supported_ = supported;
}

// ---- inspection ----

std::vector<DeviceCallRecord> FakeDevice::Calls() const {
  // Returns a copy taken under the lock, so a test can walk it while further calls are logged.
  std::lock_guard lock(mutex_);
  return calls_;
}

// Two creations of which one was refused count as 2, or as 1 with only_successful.
size_t FakeDevice::CountCalls(DeviceCall call, bool only_successful) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const DeviceCallRecord& r) {
    return r.call == call && (r.ok || !only_successful);
  }));
}

// Empties the log and leaves objects and planned faults in place, so a test can count from a
// chosen point.
void FakeDevice::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// Finds destroyed samplers too, so check the flag. The lock covers the lookup and not the later
// use of the pointer, so the record must not be read while another thread may change it. The same
// holds for the other Find methods.
const FakeSampler* FakeDevice::FindSampler(host::sampler handle) const {
  std::lock_guard lock(mutex_);
  return FindIn(samplers_, handle.handle);
}
const FakeResource* FakeDevice::FindResource(host::resource handle) const {
  std::lock_guard lock(mutex_);
  return FindIn(resources_, handle.handle);
}
const FakeResourceView* FakeDevice::FindResourceView(host::resource_view handle) const {
  std::lock_guard lock(mutex_);
  return FindIn(views_, handle.handle);
}
const FakePipelineLayout* FakeDevice::FindPipelineLayout(host::pipeline_layout handle) const {
  std::lock_guard lock(mutex_);
  const auto it = layouts_.find(handle.handle);
  return it == layouts_.end() ? nullptr : it->second.get();
}
const FakePipeline* FakeDevice::FindPipeline(host::pipeline handle) const {
  std::lock_guard lock(mutex_);
  return FindIn(pipelines_, handle.handle);
}
const FakeDescriptorTable* FakeDevice::FindDescriptorTable(host::descriptor_table handle) const {
  std::lock_guard lock(mutex_);
  return FindIn(tables_, handle.handle);
}

// Useful for leak checks, but back buffers are included until they are destroyed.
std::vector<host::resource> FakeDevice::LiveResources() const {
  std::lock_guard lock(mutex_);
  std::vector<host::resource> out;
  for (const auto& [h, r] : resources_)
    if (!r.destroyed) out.push_back(host::resource{h});
  return out;
}
std::vector<host::pipeline> FakeDevice::LivePipelines() const {
  std::lock_guard lock(mutex_);
  std::vector<host::pipeline> out;
  for (const auto& [h, p] : pipelines_)
    if (!p.destroyed) out.push_back(host::pipeline{h});
  return out;
}
std::vector<host::pipeline_layout> FakeDevice::LivePipelineLayouts() const {
  std::lock_guard lock(mutex_);
  std::vector<host::pipeline_layout> out;
  for (const auto& [h, l] : layouts_)
    if (!l->destroyed) out.push_back(host::pipeline_layout{h});
  return out;
}
// Lists tables that were allocated and not freed; destroying their layout does not remove them.
std::vector<host::descriptor_table> FakeDevice::LiveDescriptorTables() const {
  std::lock_guard lock(mutex_);
  std::vector<host::descriptor_table> out;
  for (const auto& [h, t] : tables_)
    if (!t.freed) out.push_back(host::descriptor_table{h});
  return out;
}

// Gives a view of the stored bytes, not a copy, so it must not be used after the resource is
// destroyed. It is empty for an unknown handle, and also for a subresource that nothing has mapped
// or written yet, since reading here does not allocate memory.
std::span<const uint8_t> FakeDevice::Contents(host::resource handle, uint32_t subresource) const {
  std::lock_guard lock(mutex_);
  const FakeResource* r = FindIn(resources_, handle.handle);
  if (r == nullptr || subresource >= r->memory.size()) return {};
  return r->memory[subresource];
}

}  // namespace vantor::testhost
