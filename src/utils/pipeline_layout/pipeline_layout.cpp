/*
 * Keeps one record per live pipeline layout in a block that several add-ons share, keyed by the
 * layout handle. The init handler creates or completes a record, deep-copying the parameters
 * through AssignParams, and the destroy handlers erase it by layout or by device. Injection data
 * arrives separately through the update and write functions, possibly before the init handler has
 * run, so both paths create a missing record with StartRecord and leave each other's fields alone.
 * Everything reaches the block through Data(), which is null when there is none.
 */
#include "utils/pipeline_layout/pipeline_layout.hpp"

#include "binding/log.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"

namespace vantor::utils::pipeline_layout {

namespace log = binding::log;
using host::pipeline_layout_param_type;

namespace {

constexpr cross_addon::SharedObjectKind kKind =
    cross_addon::KindOf<PipelineLayoutSharedData>(cross_addon::ids::kPipelineLayoutUtil);
cross_addon::CrossAddonObject shared_object(&kKind);

// On entry `list` is a shallow copy that still points at the caller's array. An empty list is
// normalised to a zero count and a null pointer, so no caller address stays in the record.
void CopyRanges(PipelineLayoutRecord& record, size_t i, host::descriptor_range_list& list) {
  auto& storage = record.ranges[i];
  if (list.ranges == nullptr || list.count == 0) {
    list = {0, nullptr};
    return;
  }
  storage.assign(list.ranges, list.ranges + list.count);
  // Taken only after the assign, which can move the storage.
  list.ranges = storage.data();
}

void CopyRangesWithSamplers(PipelineLayoutRecord& record, size_t i,
                            host::descriptor_range_with_static_samplers_list& list) {
  auto& ranges = record.sampler_ranges[i];
  auto& samplers = record.samplers[i];
  if (list.ranges == nullptr || list.count == 0) {
    list = {0, nullptr};
    return;
  }
  ranges.assign(list.ranges, list.ranges + list.count);
  auto copies = [](const host::descriptor_range_with_static_samplers& r) {
    // A range without samplers, or with an unbounded count, contributes none: there is no finite
    // number to copy.
    return r.static_samplers != nullptr && r.count != host::kUnboundedDescriptorCount ? size_t{r.count} : size_t{0};
  };
  size_t total = 0;
  for (const auto& r : ranges) total += copies(r);
  samplers.reserve(total);  // no reallocation below: the ranges point into it
  for (auto& r : ranges) {
    const size_t n = copies(r);
    if (n == 0) {
      r.static_samplers = nullptr;
      continue;
    }
    // The offset is taken before the insert. With two ranges of 2 and 3 samplers, total is 5 and
    // the ranges end up pointing at elements 0 and 2.
    const size_t first = samplers.size();
    samplers.insert(samplers.end(), r.static_samplers, r.static_samplers + n);
    r.static_samplers = samplers.data() + first;
  }
  list.ranges = ranges.data();
}

PipelineLayoutSharedData* Data() { return shared_object.Data<PipelineLayoutSharedData>(); }

}  // namespace

// `params` and the arrays it refers to must not be the record's own: the old storage is dropped
// here before the ranges are read. A null `params` leaves the record with no parameters, whatever
// `count` says.
void AssignParams(PipelineLayoutRecord& record, uint32_t count, const host::pipeline_layout_param* params) {
  if (params == nullptr) count = 0;
  record.params.assign(params, params + count);
  // One entry per parameter, also for those without ranges, so index i means the same parameter in
  // all four vectors.
  record.ranges.assign(count, {});
  record.samplers.assign(count, {});
  record.sampler_ranges.assign(count, {});
  for (size_t i = 0; i < count; ++i) {
    host::pipeline_layout_param& p = record.params[i];
    switch (p.type) {
      case pipeline_layout_param_type::descriptor_table:
      case pipeline_layout_param_type::push_descriptors_with_ranges:
        CopyRanges(record, i, p.descriptor_table);
        break;
      case pipeline_layout_param_type::descriptor_table_with_static_samplers:
      case pipeline_layout_param_type::push_descriptors_with_static_samplers:
        CopyRangesWithSamplers(record, i, p.descriptor_table_with_static_samplers);
        break;
      default:  // push constants and push descriptors are inline
        break;
    }
  }
}

void SetRecordDevice(PipelineLayoutRecord& record, const host::Device* device) {
  uint64_t address = reinterpret_cast<uintptr_t>(device);
  if (address >> 56 != 0) address = 0;  // does not fit: unknown
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12 00 00 00.
  for (uint8_t& byte : record.device_address) {
    byte = static_cast<uint8_t>(address);
    address >>= 8;
  }
}

const host::Device* RecordDevice(const PipelineLayoutRecord& record) {
  uint64_t address = 0;
  // Starts at the highest byte, the reverse of the order in which SetRecordDevice stored them.
  for (int i = 6; i >= 0; --i) address = (address << 8) | record.device_address[i];
  return reinterpret_cast<const host::Device*>(static_cast<uintptr_t>(address));
}

PipelineLayoutSharedData* SharedData() { return Data(); }

void Attach(uint32_t reason) {
  using host::Event;
  if (reason == host::kProcessAttach) {
    if (cross_addon::Join(shared_object)) log::Line(log::LogLevel::info, "PipelineLayoutUtil attached.");
    // The handlers are requested whatever Join returned; its result decides only the log line.
    cross_addon::Want<Event::init_pipeline_layout>(shared_object, &OnInitPipelineLayout, true);
    cross_addon::Want<Event::destroy_pipeline_layout>(shared_object, &OnDestroyPipelineLayout, true);
    cross_addon::Want<Event::destroy_device>(shared_object, &OnDestroyDevice, true);
  } else if (reason == host::kProcessDetach) {
    // The family's last leave frees the block with every record: no handler
    // sees the live layouts go after it.
    cross_addon::Leave(shared_object);
  }
}

namespace {

// A new record: no injection until the injecting module writes one.
void StartRecord(PipelineLayoutRecord& record, host::pipeline_layout layout) {
  record.layout = layout;
  record.injection_layout = {};
  record.push_layout = {};
  // -1 means no injection, since 0 is a valid parameter index.
  record.injection_index = -1;
  record.injection_register = 0;
  record.injection_offset = 0;
  record.injection_visibility = 0;
  record.bindings.clear();
}

}  // namespace

void OnInitPipelineLayout(host::Device* device, uint32_t param_count, const host::pipeline_layout_param* params,
                          host::pipeline_layout layout) {
  PipelineLayoutSharedData* data = Data();
  if (data == nullptr || !layout) return;
  data->layouts.Upsert(layout.handle, [&](PipelineLayoutRecord& record, bool inserted) {
    // A record that WritePipelineLayoutData made earlier is not inserted here, so its injection
    // data survives and only the device and parameters are replaced.
    if (inserted) StartRecord(record, layout);
    SetRecordDevice(record, device);
    AssignParams(record, param_count, params);
  });
}

void OnDestroyPipelineLayout(host::Device*, host::pipeline_layout layout) {
  if (PipelineLayoutSharedData* data = Data()) data->layouts.Erase(layout.handle);
}

void OnDestroyDevice(host::Device* device) {
  PipelineLayoutSharedData* data = Data();
  // A null device must stop here: RecordDevice gives null for an unknown device, so all such
  // records would match and be erased.
  if (data == nullptr || device == nullptr) return;
  data->layouts.EraseIf(
      [device](const uint64_t&, const PipelineLayoutRecord& record) { return RecordDevice(record) == device; });
}

PipelineLayoutRecord* GetPipelineLayout(host::pipeline_layout layout) {
  PipelineLayoutSharedData* data = Data();
  PipelineLayoutRecord* record = data != nullptr ? data->layouts.FindStable(layout.handle) : nullptr;
  // A missing block and a missing record give the same null and the same error line.
  if (record == nullptr) {
    log::Error("utils::pipeline_layout::GetPipelineLayout", "Pipeline layout not found: ", log::Handle(layout.handle));
  }
  return record;
}

bool UpdatePipelineLayoutData(host::pipeline_layout layout,
                              const std::function<void(PipelineLayoutRecord&)>& update) {
  PipelineLayoutSharedData* data = Data();
  if (data != nullptr && data->layouts.Modify(layout.handle, [&](PipelineLayoutRecord& r) { update(r); })) {
    return true;
  }
  log::Error("utils::pipeline_layout::UpdatePipelineLayoutData", "Pipeline layout not found: ",
             log::Handle(layout.handle));
  return false;
}

void WritePipelineLayoutData(host::pipeline_layout layout,
                             const std::function<void(PipelineLayoutRecord&)>& update) {
  PipelineLayoutSharedData* data = Data();
  // Returns silently without running `update`, unlike UpdatePipelineLayoutData, which logs its
  // failure.
  if (data == nullptr || !layout) return;
  data->layouts.Upsert(layout.handle, [&](PipelineLayoutRecord& record, bool inserted) {
    // Defaults go in before `update` runs, so whatever the caller writes wins.
    if (inserted) StartRecord(record, layout);
    update(record);
  });
}

bool VisitPipelineLayout(host::pipeline_layout layout,
                         const std::function<void(const PipelineLayoutRecord&)>& visit) {
  PipelineLayoutSharedData* data = Data();
  // False also covers a missing block, in which case `visit` does not run.
  return data != nullptr && data->layouts.Visit(layout.handle, [&](const PipelineLayoutRecord& r) { visit(r); });
}

}  // namespace vantor::utils::pipeline_layout
