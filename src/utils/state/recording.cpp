// The record-level half of every command list handler of the device state
// utility. Which API keeps what, and its limits, follows from the record types
// (records.hpp): the recorders test for the members a record has.
#include "utils/state/recording.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vantor::utils::state {
namespace {

using host::device_api;
using host::shader_stage;

constexpr uint32_t Bits(shader_stage s) { return static_cast<uint32_t>(s); }

// The low eight bits without 0x20, so the graphics and compute masks never overlap and each can
// select its own bind point.
constexpr uint32_t kGraphicsStages = 0xDF;
constexpr uint32_t kComputeStage = 0x20;
constexpr uint32_t kRayTracingStages = 0x3F00;
constexpr uint32_t kComputeAndRayTracing = kComputeStage | kRayTracingStages;

template <class R>
constexpr bool kIsD3D12 = R::api == device_api::d3d12;
template <class R>
constexpr bool kHasNativeBindings = R::api == device_api::d3d10 || R::api == device_api::d3d11;

// The stage bits of a record's stage entries, in entry order.
template <class R>
constexpr std::span<const shader_stage> StageBitsOf() {
  // The position in this list is also the index into the record's `stages` and `bindings`, so the
  // two orders must stay the same. D3D12 gets an empty list because its state is kept per bind
  // point instead.
  if constexpr (R::api == device_api::d3d9) return kD3D9StageBits;
  if constexpr (R::api == device_api::d3d10) return kD3D10StageBits;
  if constexpr (R::api == device_api::d3d11 || R::api == device_api::opengl) return kD3D11StageBits;
  if constexpr (R::api == device_api::vulkan) return kVulkanStageBits;
  return {};
}

// Runs `change` and drops the change when memory runs out: the handlers run
// inside host callbacks, which must not see an exception.
template <class F>
void Guarded(F&& change) noexcept {
  // Nothing is rolled back: what `change` did before the throw stays. Callers therefore do the
  // allocating steps first, or set their changed flag last. Other exception types are not caught
  // and would end the process at the noexcept boundary.
  try {
    change();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

// first + count within [0, limit], without wrapping.
constexpr bool FitsWithin(uint32_t first, uint32_t count, uint32_t limit) {
  // Subtracting instead of adding keeps large values from wrapping: first = 4, count = 0xFFFFFFFF
  // and limit = 16 compares the count with 12 and fails, while the sum would wrap to 3 and pass.
  return first <= limit && count <= limit - first;
}

// Only ever lengthens, so entries recorded beyond `size` by an earlier call survive a shorter one.
template <class V>
void GrowTo(V& vector, size_t size) {
  if (vector.size() < size) vector.resize(size);
}

// ---- push constants ------------------------------------------------------------

void WriteConstants(HeapVector<PushConstantRecord>& records, uint32_t parameter, uint32_t first, uint32_t count,
                    const uint32_t* values) {
  // Constants are stored sparsely: one record per layout parameter, holding pages sorted by index,
  // each with a bit per value that was written. The caller has bounded first + count, so the index
  // arithmetic below cannot wrap.
  auto record = std::find_if(records.begin(), records.end(),
                             [&](const PushConstantRecord& r) { return r.parameter == parameter; });
  if (record == records.end()) {
    records.push_back(PushConstantRecord{parameter, 0, {}});
    record = records.end() - 1;
  }
  auto& pages = record->pages;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t index = first + i;
    const uint32_t page_index = index / kConstantPageSize;
    auto page = std::lower_bound(pages.begin(), pages.end(), page_index,
                                 [](const ConstantPage& p, uint32_t key) { return p.index < key; });
    // The insertion point from lower_bound keeps the pages sorted, which the next search relies
    // on. Inserting may move the pages, so the iterator is replaced by the one that insert
    // returns.
    if (page == pages.end() || page->index != page_index) page = pages.insert(page, ConstantPage{page_index});
    const uint32_t slot = index % kConstantPageSize;
    page->values[slot] = values[i];
    page->presence |= uint64_t{1} << slot;
  }
  // One past the highest constant written so far: writing 3 values from 4 gives 7, and a later
  // write of 2 values from 0 leaves it at 7.
  record->end = std::max(record->end, first + count);
}

// Drops the values but leaves the entry's layout alone; setting the new one is up to the caller.
void DiscardPushed(StageEntry& entry) {
  entry.constants.clear();
  entry.descriptors.clear();
}

// D3D12: a bind point whose root signature changes loses its tables and root
// constants.
void UpdateD3D12BindPoints(D3D12Body& body, uint32_t stages, host::pipeline_layout layout) {
  // Index 0 is graphics, index 1 is compute together with ray tracing; one call can touch both.
  const bool touches[2] = {(stages & kGraphicsStages) != 0, (stages & kComputeAndRayTracing) != 0};
  for (int i = 0; i < 2; ++i) {
    D3D12BindPoint& bp = body.bind_points[i];
    // Setting the same root signature again must keep the arguments, so only a real change goes on
    // to the clearing.
    if (!touches[i] || bp.layout == layout) continue;
    bp.layout = layout;
    bp.table_presence = 0;
    // Emptied along with the tables, so that the next table bind sees a mismatch and takes the new
    // layout as the owner of its tables.
    bp.tables_layout = {};
    std::fill(std::begin(bp.tables), std::end(bp.tables), host::descriptor_table{});
    bp.pushed.constants.clear();
  }
}

// ---- pushed descriptors ---------------------------------------------------------

uint64_t DescriptorHandle(const host::descriptor_table_update& update, uint32_t i) {
  // The type decides the element type of the `descriptors` array, and with it the stride of the
  // indexing. Only one handle per descriptor is kept: a combined sampler gives its view, and a
  // buffer range gives its buffer without offset or size.
  switch (update.type) {
    case host::descriptor_type::sampler:
      return static_cast<const host::sampler*>(update.descriptors)[i].handle;
    case host::descriptor_type::sampler_with_resource_view:
      return static_cast<const host::sampler_with_resource_view*>(update.descriptors)[i].view.handle;
    case host::descriptor_type::constant_buffer:
    case host::descriptor_type::shader_storage_buffer:
      return static_cast<const host::buffer_range*>(update.descriptors)[i].buffer.handle;
    default:
      return static_cast<const host::resource_view*>(update.descriptors)[i].handle;
  }
}

// Types that compete for the same kind of register share a class, so that a buffer view pushed
// where a texture view was replaces it in MergeBinding instead of standing beside it. Types not
// grouped here keep their own value as the class.
uint32_t DescriptorClass(host::descriptor_type type) {
  switch (type) {
    case host::descriptor_type::sampler_with_resource_view:
    case host::descriptor_type::texture_shader_resource_view:
    case host::descriptor_type::buffer_shader_resource_view:
    case host::descriptor_type::acceleration_structure: return 2;
    case host::descriptor_type::texture_unordered_access_view:
    case host::descriptor_type::buffer_unordered_access_view: return 3;
    default: return static_cast<uint32_t>(type);
  }
}

// The ranges of a layout parameter that holds descriptors (none for push constants).
struct RangeView {
  // The fields that the different range structures have in common, copied out so that ForEachRange
  // can hand them to one callback.
  uint32_t binding;
  uint32_t dx_register_index;
  uint32_t dx_register_space;
  uint32_t count;
};

template <class F>
void ForEachRange(const host::pipeline_layout_param& param, F&& f) {
  using T = host::pipeline_layout_param_type;
  // The type tells which member of the parameter is valid, so each case reads only its own. A list
  // with a count but a null range pointer yields no ranges.
  switch (param.type) {
    case T::push_descriptors: {
      const auto& r = param.push_descriptors;
      f(RangeView{r.binding, r.dx_register_index, r.dx_register_space, r.count});
      break;
    }
    case T::descriptor_table:
    case T::push_descriptors_with_ranges:
      // The two kinds in these cases are both read through `descriptor_table`, as they describe
      // their ranges in the same form.
      for (uint32_t i = 0; i < param.descriptor_table.count && param.descriptor_table.ranges != nullptr; ++i) {
        const auto& r = param.descriptor_table.ranges[i];
        f(RangeView{r.binding, r.dx_register_index, r.dx_register_space, r.count});
      }
      break;
    case T::descriptor_table_with_static_samplers:
    case T::push_descriptors_with_static_samplers: {
      const auto& list = param.descriptor_table_with_static_samplers;
      for (uint32_t i = 0; i < list.count && list.ranges != nullptr; ++i) {
        const auto& r = list.ranges[i];
        f(RangeView{r.binding, r.dx_register_index, r.dx_register_space, r.count});
      }
      break;
    }
    case T::push_constants: break;
  }
}

// Where the descriptor at flat position `position` (binding + array offset +
// index) of a parameter lands, in the API's terms: the HLSL register and space
// on D3D9 and D3D12, the binding on OpenGL, the binding and the descriptor set
// (the parameter index) on Vulkan. False when no range of the parameter holds it.
bool ResolveRegister(device_api api, const host::pipeline_layout_param& param, uint32_t parameter,
                     uint32_t position, uint32_t* register_index, uint32_t* space) {
  // ForEachRange cannot be stopped early, so this flag makes the first matching range win and
  // turns the remaining calls into no-ops.
  bool found = false;
  ForEachRange(param, [&](const RangeView& range) {
    if (found || position < range.binding) return;
    const uint32_t offset = position - range.binding;
    // An unbounded range holds every position from its binding up, so the count is compared only
    // for bounded ones.
    if (range.count != host::kUnboundedDescriptorCount && offset >= range.count) return;
    found = true;
    switch (api) {
      case device_api::opengl:
        *register_index = position;
        *space = 0;
        break;
      case device_api::vulkan:
        *register_index = position;
        *space = parameter;
        break;
      // A range with binding 4, count 3 and register 10 puts position 5 at offset 1, and so at
      // register 11 in the range's own space. Position 7 has offset 3 and falls outside the range.
      default:
        *register_index = range.dx_register_index + offset;
        *space = range.dx_register_space;
        break;
    }
  });
  return found;
}

// An existing binding of the same class, register and space takes the new
// handle (or goes when it is 0); a new one is added when its handle is not 0.
void MergeBinding(HeapVector<DescriptorBinding>& bindings, const DescriptorBinding& binding) {
  // Keeps at most one entry per class, register and space, and none with a zero handle, so a
  // lookup can stop at its first match.
  auto it = std::find_if(bindings.begin(), bindings.end(), [&](const DescriptorBinding& b) {
    return b.descriptor_class == binding.descriptor_class && b.register_index == binding.register_index &&
           b.space == binding.space;
  });
  if (it != bindings.end()) {
    if (binding.handle == 0)
      bindings.erase(it);
    else
      it->handle = binding.handle;
  } else if (binding.handle != 0) {
    bindings.push_back(binding);
  }
}

void KeepUpdate(DescriptorPushes& pushes, uint32_t parameter, const host::descriptor_table_update& update) {
  // The update points at the caller's array, so the descriptors are copied as raw bytes, sized by
  // their type.
  const size_t bytes = host::descriptor_element_size(update.type) * update.count;
  PushedUpdate copy{parameter, update.type, update.binding, update.array_offset, update.count, 0, {}};
  const auto* data = static_cast<const uint8_t*>(update.descriptors);
  copy.descriptors.assign(data, data + bytes);
  // One update is kept per parameter: a newer one replaces the older one whole, whichever bindings
  // each covers. The copy is complete before the list is touched, so running out of memory while
  // copying leaves the older one in place.
  auto it = std::find_if(pushes.updates.begin(), pushes.updates.end(),
                         [&](const PushedUpdate& u) { return u.parameter == parameter; });
  if (it != pushes.updates.end())
    *it = std::move(copy);
  else
    pushes.updates.push_back(std::move(copy));
}

template <class T>
void CopyDescriptors(T* slots, uint32_t capacity, const host::descriptor_table_update& update) {
  // An update that would run past the table is dropped whole rather than cut short. `T` has to be
  // the element type that belongs to the update's descriptor type, since the source is cast
  // without a check.
  if (!FitsWithin(update.binding, update.count, capacity)) return;
  const auto* source = static_cast<const T*>(update.descriptors);
  std::copy(source, source + update.count, slots + update.binding);
}

// ---- viewports and scissors --------------------------------------------------------

template <class T>
void StoreFixed(T (&array)[kFixedViewportCount], uint32_t& presence, uint8_t& changed, uint32_t first,
                uint32_t count, const T* values) {
  // Accepts only a full set that starts at slot 0; any other call leaves the recorded values and
  // the changed flag as they were.
  if (first != 0 || count > kFixedViewportCount || (count > 0 && values == nullptr)) return;
  std::copy(values, values + count, array);
  // A count of 3 gives 0b111 and a count of 0 gives an empty mask. 32 is handled apart because
  // shifting a 32-bit value by 32 is undefined.
  presence = count == 32 ? ~0u : (1u << count) - 1;
  changed = 1;
}

template <class T>
void StoreGrowable(HeapVector<T>& array, HeapVector<uint8_t>& present, uint8_t& changed, uint32_t first,
                   uint32_t count, const T* values) {
  // An empty range at 0 means "clear everything"; an empty range elsewhere is ignored by the check
  // below.
  if (first == 0 && count == 0) {
    array.clear();
    present.clear();
    changed = 1;
    return;
  }
  if (count == 0 || values == nullptr || !FitsWithin(first, count, kMaxGrowableEntries)) return;
  Guarded([&] {
    // Both arrays grow before any value is written, so a failed allocation leaves the old values
    // and the changed flag untouched. Slots skipped over are not marked present: on empty arrays,
    // first = 2 and count = 1 gives three slots with only the last one marked.
    GrowTo(array, first + count);
    GrowTo(present, first + count);
    std::copy(values, values + count, array.begin() + first);
    std::fill(present.begin() + first, present.begin() + first + count, uint8_t{1});
    changed = 1;
  });
}

}  // namespace

// ---- render targets ----------------------------------------------------------------

namespace {

// Returns false when nothing was recorded, in which case the head still describes the previous
// targets.
template <class R>
bool SetRenderTargets(R& record, uint32_t count, const host::resource_view* views) {
  const uint32_t n = views != nullptr ? count : 0;
  if constexpr (kIsD3D12<R>) {
    // The D3D12 storage is a fixed array and is not checked here; both callers turn away more than
    // 8 views first.
    std::copy(views, views + n, record.render_target_storage.views);
  } else {
    if (n > kMaxGrowableEntries) return false;
    bool ok = false;
    Guarded([&] {
      // Guarded swallows a failed allocation, so `ok`, set only after the assignment, is how the
      // caller learns of it.
      record.render_target_storage.assign(views, views + n);
      ok = true;
    });
    if (!ok) return false;
  }
  // The assignment may have moved the storage, so the head's pointer has to be taken again each
  // time.
  record.head.render_targets = record.RenderTargetData();
  record.head.render_target_count = n;
  return true;
}

}  // namespace

void RecordRenderTargets(CommandListState& state, uint32_t count, const host::resource_view* views,
                         host::resource_view depth_stencil) noexcept {
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    if constexpr (kIsD3D12<R>) {
      if (count > 8) return;
    }
    // Stopping here keeps the head consistent: new depth-stencil view and changed flag are stored
    // only together with their render targets.
    if (!SetRenderTargets(record, count, views)) return;
    record.head.depth_stencil = depth_stencil;
    record.head.render_targets_changed = 1;
  });
}

void RecordBeginRenderPass(CommandListState& state, uint32_t count,
                           const host::render_pass_render_target_desc* render_targets,
                           const host::render_pass_depth_stencil_desc* depth_stencil) noexcept {
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    if constexpr (kIsD3D12<R>) {
      if (count > 8) return;
    }
    // The depth counts every begin, nested ones too, so that RecordEndRenderPass can tell which
    // end closes the outermost pass.
    if (record.head.render_pass_depth++ != 0) return;  // nested: the outer pass's targets stay
    host::resource_view views[8] = {};
    // Clipped to the size of the local array for every API. A null array counts as no targets,
    // whatever the count says.
    const uint32_t n = render_targets != nullptr ? std::min(count, 8u) : 0;
    // The descriptions carry more than the view, so the views are gathered into a plain array of
    // the form SetRenderTargets expects.
    for (uint32_t i = 0; i < n; ++i) views[i] = render_targets[i].view;
    SetRenderTargets(record, n, views);
    record.head.depth_stencil = depth_stencil != nullptr ? depth_stencil->view : host::resource_view{};
    record.head.render_targets_changed = 1;
  });
}

void RecordEndRenderPass(CommandListState& state) noexcept {
  // An end without a recorded begin is ignored; decrementing 0 would wrap and leave the counter
  // stuck at a huge depth.
  if (state.render_pass_depth == 0) return;
  if (--state.render_pass_depth != 0) return;
  // Only the pointer and the count are reset. The views stay in the record's storage until the
  // next bind overwrites them, but nothing in the head refers to them any more.
  state.render_targets = nullptr;
  state.render_target_count = 0;
  state.depth_stencil = {};
  state.render_targets_changed = 1;
}

// ---- fixed-function state ----------------------------------------------------------

void RecordPipelineStates(CommandListState& state, uint32_t count, const host::dynamic_state* states,
                          const uint32_t* values) noexcept {
  // All three are needed, as the loops below read both arrays without further checks.
  if (count == 0 || states == nullptr || values == nullptr) return;
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    for (uint32_t i = 0; i < count; ++i) {
      if constexpr (kIsD3D12<R>) {
        FixedDynamicStates& table = record.body.states;
        // D3D12 has a fixed table with one place and one presence bit per entry of
        // kD3D12DynamicStates; a state that is not in that list is skipped.
        for (uint32_t k = 0; k < 7; ++k) {
          if (kD3D12DynamicStates[k] != states[i]) continue;
          table.values[k] = values[i];
          table.presence |= 1u << k;
        }
      } else {
        if (states[i] == host::dynamic_state::unknown) continue;
        auto& list = record.body.states.values;
        // The list holds each state once: a known one is overwritten in place, which needs no
        // memory, and only a new one goes through Guarded. If that fails, just this state is lost
        // and the loop goes on.
        auto it = std::find_if(list.begin(), list.end(), [&](const DynamicStateValue& v) { return v.state == states[i]; });
        if (it != list.end())
          it->value = values[i];
        else
          Guarded([&] { list.push_back({states[i], values[i]}); });
      }
    }
  });
}

void RecordViewports(CommandListState& state, uint32_t first, uint32_t count, const host::viewport* viewports,
                     const Gates& gates) noexcept {
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    auto& v = record.body.viewports;
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(v)>, FixedViewports>) {
      // The gate applies only to D3D10 and D3D11; another API whose record also has fixed
      // viewports is recorded regardless of it.
      if (kHasNativeBindings<R> && !gates.viewports) return;
      StoreFixed(v.viewports, v.viewport_presence, v.viewports_changed, first, count, viewports);
    } else {
      StoreGrowable(v.viewports, v.viewport_present, v.viewports_changed, first, count, viewports);
    }
  });
}

void RecordScissorRects(CommandListState& state, uint32_t first, uint32_t count, const host::rect* rects) noexcept {
  VisitRecord(state, [&](auto& record) {
    auto& v = record.body.viewports;
    // The record's own type selects the rules: fixed storage takes a full set from slot 0,
    // growable storage takes any range within its limit. Unlike viewports, scissor rectangles have
    // no gate.
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(v)>, FixedViewports>) {
      StoreFixed(v.scissors, v.scissor_presence, v.scissors_changed, first, count, rects);
    } else {
      StoreGrowable(v.scissors, v.scissor_present, v.scissors_changed, first, count, rects);
    }
  });
}

void RecordIndexBuffer(CommandListState& state, host::resource buffer, uint64_t offset, uint32_t index_size) noexcept {
  VisitRecord(state, [&](auto& record) {
    // Tests whether the record type has this member at all; for an API without one the call
    // compiles to nothing.
    if constexpr (requires { record.body.index_buffer; }) {
      record.body.index_buffer.buffer = buffer;
      record.body.index_buffer.offset = offset;
      record.body.index_buffer.index_size = index_size;
      record.body.index_buffer.changed = 1;
    }
  });
}

void RecordVertexBuffers(CommandListState& state, uint32_t first, uint32_t count, const host::resource* buffers,
                         const uint64_t* offsets, const uint32_t* strides) noexcept {
  // Strides may be null, as not every bind carries them, but buffers and offsets are read for each
  // slot.
  if (count == 0 || buffers == nullptr || offsets == nullptr) return;
  VisitRecord(state, [&](auto& record) {
    if constexpr (requires { record.body.vertex_buffers; }) {
      auto& vb = record.body.vertex_buffers;
      if constexpr (std::is_same_v<std::remove_reference_t<decltype(vb)>, FixedVertexBuffers>) {
        // A range that does not fit is dropped whole, which also keeps the shift in the presence
        // mask within bounds.
        if (!FitsWithin(first, count, kFixedVertexBufferCount)) return;
        for (uint32_t j = 0; j < count; ++j) {
          const uint32_t slot = first + j;
          const bool present = (vb.presence >> slot) & 1;
          // Without strides, a slot bound earlier keeps the stride it had, and a slot bound for
          // the first time gets 0. The old value must be read before the next line overwrites the
          // slot.
          const uint32_t stride = strides != nullptr ? strides[j] : present ? vb.slots[slot].stride : 0;
          vb.slots[slot] = {buffers[j], offsets[j], stride, 0};
          vb.presence |= 1u << slot;
        }
      } else {
        if (!FitsWithin(first, count, kMaxGrowableEntries)) return;
        Guarded([&] {
          const size_t end = size_t{first} + count;
          // The four arrays are grown together before the first write, so an index within `end` is
          // valid in each, and a failed allocation changes no binding.
          GrowTo(vb.buffers, end);
          GrowTo(vb.offsets, end);
          GrowTo(vb.strides, end);
          GrowTo(vb.present, end);
          for (uint32_t j = 0; j < count; ++j) {
            vb.buffers[first + j] = buffers[j];
            vb.offsets[first + j] = offsets[j];
            // With null strides the element is left alone, so a stride recorded earlier for this
            // slot stays in force.
            if (strides != nullptr) vb.strides[first + j] = strides[j];
            vb.present[first + j] = 1;
          }
        });
      }
    }
  });
}

// ---- shader bindings ----------------------------------------------------------------

void RecordPushConstants(CommandListState& state, shader_stage stages, host::pipeline_layout layout,
                         uint32_t parameter, uint32_t first, uint32_t count, const void* values) noexcept {
  if (count > 0 && values == nullptr) return;
  // Bounding the range here lets WriteConstants add `first` and `count` without wrapping and
  // limits how many pages a call can create.
  if (!FitsWithin(first, count, kMaxConstantIndex)) return;
  const auto* words = static_cast<const uint32_t*>(values);
  const uint32_t bits = Bits(stages);
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    Guarded([&] {
      if constexpr (kIsD3D12<R>) {
        // Comes before the write: if the root signature changes, the old constants must go first,
        // or values of two layouts would mix.
        UpdateD3D12BindPoints(record.body, bits, layout);
        if (layout.handle == 0) return;
        // Constants are stored only when the mask is exactly one of the two full bind-point masks.
        // UpdateD3D12BindPoints above is looser: a single overlapping bit is enough for it to
        // update the layout.
        if (bits == kGraphicsStages)
          WriteConstants(record.body.bind_points[0].pushed.constants, parameter, first, count, words);
        else if (bits == kComputeAndRayTracing)
          WriteConstants(record.body.bind_points[1].pushed.constants, parameter, first, count, words);
      } else {
        constexpr auto stage_bits = StageBitsOf<R>();
        for (size_t i = 0; i < stage_bits.size(); ++i) {
          if ((bits & Bits(stage_bits[i])) == 0) continue;
          StageEntry& entry = record.body.stages[i];
          // Pushed values have meaning only under the layout they were pushed with, so a new
          // layout drops the descriptors as well as the constants.
          if (entry.layout != layout) DiscardPushed(entry);
          entry.layout = layout;
          // A null layout ends here: the entry has been emptied and no constants are stored for
          // it.
          if (layout.handle != 0) WriteConstants(entry.constants, parameter, first, count, words);
        }
      }
    });
  });
}

// Both descriptor recorders ask this first, because the copying and handle code below them reads
// the array without checking it, and the type decides how that array is cast.
bool IsRecordableUpdate(const host::descriptor_table_update& update) noexcept {
  const auto type = static_cast<uint32_t>(update.type);
  return update.count != 0 && update.descriptors != nullptr && (type <= 7 || type == 10);
}

void RecordNativeDescriptors(CommandListState& state, shader_stage stages, host::pipeline_layout layout,
                             const host::descriptor_table_update& update, const Gates& gates) noexcept {
  if (!IsRecordableUpdate(update)) return;
  const uint32_t bits = Bits(stages);
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    if constexpr (kHasNativeBindings<R>) {
      constexpr auto stage_bits = StageBitsOf<R>();
      // Done before the gate is looked at, so the layout of each stage stays current even while
      // descriptors are not being recorded.
      for (size_t i = 0; i < stage_bits.size(); ++i)
        if (bits & Bits(stage_bits[i])) record.body.stages[i].layout = layout;
      if (!gates.native_descriptors) return;

      auto& bindings = record.body.bindings;
      // The per-stage tables are allocated on the first recorded descriptor only. If that fails,
      // the vector stays empty, the size check on the next line ends the call, and a later call
      // tries again.
      if (bindings.empty()) Guarded([&] { bindings.resize(stage_bits.size()); });
      if (bindings.size() != stage_bits.size()) return;
      for (size_t i = 0; i < stage_bits.size(); ++i) {
        const uint32_t stage = Bits(stage_bits[i]);
        if ((bits & stage) == 0) continue;
        StageBindings& b = bindings[i];
        switch (update.type) {
          case host::descriptor_type::sampler:
            CopyDescriptors(b.samplers, kStageSamplers, update);
            break;
          case host::descriptor_type::texture_shader_resource_view:
          case host::descriptor_type::buffer_shader_resource_view:
            CopyDescriptors(b.shader_resource_views, kStageShaderResources, update);
            break;
          case host::descriptor_type::texture_unordered_access_view:
          case host::descriptor_type::buffer_unordered_access_view:
            // The other stages do not get these views, even if the mask of the call names them.
            if (stage == Bits(shader_stage::pixel) || stage == Bits(shader_stage::compute))
              CopyDescriptors(b.unordered_access_views, kStageUnorderedAccessViews, update);
            break;
          case host::descriptor_type::constant_buffer:
            // Constant buffers arrive as buffer ranges, and CopyDescriptors casts to the slot
            // type, so the slots must be of that same type.
            CopyDescriptors(b.constant_buffers, kStageConstantBuffers, update);
            break;
          default: break;
        }
      }
    }
  });
}

void RecordLayoutDescriptors(CommandListState& state, shader_stage stages, host::pipeline_layout layout,
                             uint32_t parameter, const host::descriptor_table_update& update,
                             std::span<const host::pipeline_layout_param> layout_params) noexcept {
  // The parameter index is used on `layout_params` right below, so one past its end has to stop
  // here.
  if (!IsRecordableUpdate(update) || parameter >= layout_params.size()) return;
  const uint32_t bits = Bits(stages);
  const host::pipeline_layout_param& param = layout_params[parameter];
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    if constexpr (!kHasNativeBindings<R>) {
      Guarded([&] {
        // Registers are worked out once per call and then merged into each selected stage, as they
        // depend on the layout parameter and not on the stage.
        HeapVector<DescriptorBinding> resolved;
        for (uint32_t i = 0; i < update.count; ++i) {
          DescriptorBinding binding{DescriptorClass(update.type), 0, 0, 0, DescriptorHandle(update, i)};
          // Binding 2 with array offset 1 puts the first descriptor at flat position 3 and the
          // next at 4. One that no range of the parameter covers is left out, without stopping the
          // others.
          const uint32_t position = update.binding + update.array_offset + i;
          if (ResolveRegister(R::api, param, parameter, position, &binding.register_index, &binding.space))
            resolved.push_back(binding);
        }
        auto merge_into = [&](StageEntry& entry) {
          entry.layout = layout;
          // Merging leaves other registers' bindings in place, and a zero handle removes the
          // binding at its register.
          for (const DescriptorBinding& b : resolved) MergeBinding(entry.descriptors, b);
        };
        if constexpr (kIsD3D12<R>) {
          if (bits & kGraphicsStages) merge_into(record.body.bind_points[0].pushed);
          if (bits & kComputeAndRayTracing) merge_into(record.body.bind_points[1].pushed);
        } else {
          constexpr auto stage_bits = StageBitsOf<R>();
          for (size_t i = 0; i < stage_bits.size(); ++i)
            if (bits & Bits(stage_bits[i])) merge_into(record.body.stages[i]);
        }
        // The unresolved update is kept once per call, not per stage. It comes last, so a failed
        // allocation here does not undo the merged bindings.
        KeepUpdate(record.body.pushes, parameter, update);
      });
    }
  });
}

void RecordDescriptorTables(CommandListState& state, shader_stage stages, host::pipeline_layout layout,
                            uint32_t first, uint32_t count, const host::descriptor_table* tables,
                            const Gates& gates) noexcept {
  // A null array is accepted only with a count of 0; on the APIs other than D3D12 that combination
  // clears the tables.
  if (count > 0 && tables == nullptr) return;
  const uint32_t bits = Bits(stages);
  VisitRecord(state, [&](auto& record) {
    using R = std::remove_reference_t<decltype(record)>;
    if constexpr (kIsD3D12<R>) {
      if (!FitsWithin(first, count, kD3D12TableCount)) return;
      // Runs ahead of the gate, so a changed root signature still drops stale root constants when
      // tables are not being recorded.
      Guarded([&] { UpdateD3D12BindPoints(record.body, bits, layout); });
      if (!gates.descriptor_tables) return;
      const bool touches[2] = {(bits & kGraphicsStages) != 0, (bits & kComputeAndRayTracing) != 0};
      for (int b = 0; b < 2; ++b) {
        if (!touches[b]) continue;
        D3D12BindPoint& bp = record.body.bind_points[b];
        // Set even when the layout is null and no table follows, because unbinding is a change
        // too.
        bp.changed = 1;
        if (layout.handle == 0) continue;
        // `tables_layout` names the layout the stored tables were bound with. It can lag behind
        // `layout`, which a push of constants also updates, so it is compared separately before
        // new tables join old ones.
        if (bp.tables_layout != layout) {
          bp.table_presence = 0;
          std::fill(std::begin(bp.tables), std::end(bp.tables), host::descriptor_table{});
          bp.tables_layout = layout;
        }
        for (uint32_t i = 0; i < count; ++i) {
          bp.tables[first + i] = tables[i];
          bp.table_presence |= uint64_t{1} << (first + i);
        }
      }
    } else {
      if (!gates.descriptor_tables) return;
      if ((bits & (kGraphicsStages | kComputeStage | kRayTracingStages)) == 0) return;
      // A count of 0 with a non-null array does not clear: under an unchanged layout it leaves the
      // tables as they are.
      const bool clears = count == 0 && tables == nullptr;
      if (!clears && !FitsWithin(first, count, kMaxGrowableEntries)) return;
      constexpr auto stage_bits = StageBitsOf<R>();
      for (uint32_t b = 0; b < 3; ++b) {
        const uint32_t bind_point_stages = Bits(kBindPointStages[b]);
        // One matching stage is enough to touch the whole bind point, since its tables are shared
        // by all its stages.
        if ((bits & bind_point_stages) == 0) continue;
        BindPoint& bp = record.body.bind_points[b];
        bp.changed = 1;
        // Tables and pushed values belong to a layout, so clearing or changing it empties the bind
        // point and also the pushed entries of every stage under it, including stages that the
        // call did not name.
        if (clears || bp.layout != layout) {
          for (size_t i = 0; i < stage_bits.size(); ++i)
            if (Bits(stage_bits[i]) & bind_point_stages) DiscardPushed(record.body.stages[i]);
          bp.tables.clear();
        }
        bp.layout = layout;
        // The layout is stored before this point, so a call without tables still decides whether
        // the next one counts as a change.
        if (layout.handle == 0 || clears || count == 0) continue;
        Guarded([&] {
          // Tables below `first` that were never bound become default entries: on an empty list,
          // first = 2 and count = 1 gives three entries, of which only the last is set.
          GrowTo(bp.tables, size_t{first} + count);
          std::copy(tables, tables + count, bp.tables.begin() + first);
        });
      }
    }
  });
}

// The reading side of WriteConstants. `*value` is written only when the function returns true, so
// a caller can tell a constant that was never pushed from one pushed as 0.
bool FindPushedConstant(const HeapVector<PushConstantRecord>& records, uint32_t parameter, uint32_t index,
                        uint32_t* value) noexcept {
  for (const PushConstantRecord& r : records) {
    if (r.parameter != parameter) continue;
    for (const ConstantPage& page : r.pages) {
      if (page.index != index / kConstantPageSize) continue;
      const uint32_t slot = index % kConstantPageSize;
      // A page exists as soon as one of its constants was written, so the presence bit decides
      // whether this one was.
      if (((page.presence >> slot) & 1) == 0) return false;
      *value = page.values[slot];
      return true;
    }
    // WriteConstants keeps one record per parameter, so once that record lacks the page, no later
    // record can hold it.
    return false;
  }
  return false;
}

}  // namespace vantor::utils::state
