// Attaching the device state utility and its host handlers: each handler
// fetches the command list's record and hands the event to its recorder.
#include "utils/state/state.hpp"

#include <atomic>
#include <cwctype>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "binding/host_binding.hpp"
#include "binding/log.hpp"
#include "platform/platform.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"
#include "utils/state/recording.hpp"

namespace vantor::utils::state {

namespace log = binding::log;
using host::Event;

namespace {

constexpr cross_addon::SharedObjectKind kKind =
    cross_addon::KindOf<StateSharedData>(cross_addon::ids::kDeviceState);
cross_addon::CrossAddonObject shared_object(&kKind);

struct ModuleState {
  bool requests[kRequestCount] = {};
  bool attached = false;
  bool layout_util_attached = false;
};
ModuleState& Module() {
  static ModuleState state;
  return state;
}

bool Requested(Request r) { return Module().requests[static_cast<uint32_t>(r)]; }
bool FullOr(Request r) { return Requested(Request::full_capture) || Requested(r); }

StateSharedData* Data() { return shared_object.Data<StateSharedData>(); }

// The live command lists with a record that this module is to free should it
// be the family's last to leave (no handler sees those lists go after it):
// the lists it recorded while it led and the lists recorded while another
// add-on led that it has seen reset since it leads. Exact only while this
// module's destroy_command_list handler is registered: when another add-on
// takes the lead, the lists may go unseen, so the set is forgotten then (that
// add-on frees their records with the lists, or at its own last leave).
platform::SharedMutex lists_mutex;
std::unordered_set<host::CommandList*>& ListsWithRecords() {
  static auto* lists = new std::unordered_set<host::CommandList*>();
  return *lists;
}
// Set while this module leaves: its handlers are unregistered then, but the
// set is kept until the leave tells whether it was the family's last.
std::atomic<bool> leaving{false};

void ForgetLiveLists() {
  std::lock_guard lock(lists_mutex);
  ListsWithRecords().clear();
}

// The unregister function of the destroy_command_list registration.
void UnregisterDestroyHandler(uint32_t event, void* handler) {
  cross_addon::UnregisterWithHost(event, handler);
  if (!leaving.load()) ForgetLiveLists();
}

// A list with a record that this module leads for; a list first recorded
// while another add-on led is taken over here.
void KeepLiveList(host::CommandList* cmd_list) {
  {
    std::shared_lock lock(lists_mutex);
    if (ListsWithRecords().contains(cmd_list)) return;
  }
  try {
    std::lock_guard lock(lists_mutex);
    ListsWithRecords().insert(cmd_list);
  } catch (...) {
    // Out of memory: the record is freed with the list, not at unload.
  }
}

// After this module's leave: the family's last add-on frees the records of
// the lists that live on; otherwise the add-on that leads now uses them and
// frees them, and this module only forgets them.
void LeaveLiveLists(bool last) {
  std::lock_guard lock(lists_mutex);
  if (last) {
    for (host::CommandList* cmd_list : ListsWithRecords()) {
      DestroyRecord(GetCommandListState(cmd_list));
      cmd_list->set_private_data(kCommandListStateGuid, 0);
    }
  }
  ListsWithRecords().clear();
}

Gates CurrentGates() {
  const StateSharedData* data = Data();
  if (data == nullptr) return {};
  const auto asked = [data](Request r) { return data->requests[static_cast<uint32_t>(r)] != 0; };
  return {asked(Request::viewports), asked(Request::push_descriptors),
          asked(Request::full_capture) || asked(Request::descriptor_tables)};
}

// True when the host module's file is "d3d9.dll" (any case): the host then
// stands in for the game's own Direct3D 9, whose buffer binds it does not report.
bool HostLoadedAsD3D9() {
  const host::ModuleHandle module = binding::FindHostModule();
  if (module == nullptr) return false;
  const std::wstring path = platform::ModuleFileName(module);
  const size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  constexpr std::wstring_view kD3D9 = L"d3d9.dll";
  if (name.size() != kD3D9.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (static_cast<wchar_t>(std::towlower(name[i])) != kD3D9[i]) return false;
  return true;
}

// Steps 5-7 of attaching: every event with its condition (detaching
// withdraws them all by leaving).
void WantEvents() {
  cross_addon::Want<Event::init_command_list>(shared_object, &OnInitCommandList, true);
  cross_addon::Want<Event::destroy_command_list>(shared_object, &OnDestroyCommandList, true,
                                                 &UnregisterDestroyHandler);
  const bool render_targets = FullOr(Request::render_targets);
  cross_addon::Want<Event::bind_render_targets_and_depth_stencil>(shared_object, &OnBindRenderTargetsAndDepthStencil,
                                                                  render_targets);
  cross_addon::Want<Event::begin_render_pass>(shared_object, &OnBeginRenderPass, render_targets);
  cross_addon::Want<Event::end_render_pass>(shared_object, &OnEndRenderPass, render_targets);
  cross_addon::Want<Event::bind_pipeline_states>(shared_object, &OnBindPipelineStates,
                                                 FullOr(Request::pipeline_states));
  const bool viewports = FullOr(Request::viewports);
  cross_addon::Want<Event::bind_viewports>(shared_object, &OnBindViewports, viewports);
  cross_addon::Want<Event::bind_scissor_rects>(shared_object, &OnBindScissorRects, viewports);

  // A host loaded as "d3d9.dll" gets no buffer events at all.
  if (!HostLoadedAsD3D9()) {
    const bool buffers = FullOr(Request::buffers);
    cross_addon::Want<Event::bind_vertex_buffers>(shared_object, &OnBindVertexBuffers, buffers);
    cross_addon::Want<Event::bind_index_buffer>(shared_object, &OnBindIndexBuffer, buffers);
  }

  cross_addon::Want<Event::push_constants>(shared_object, &OnPushConstants, FullOr(Request::push_constants));
  cross_addon::Want<Event::push_descriptors>(shared_object, &OnPushDescriptors, FullOr(Request::push_descriptors));
  cross_addon::Want<Event::bind_descriptor_tables>(
      shared_object, &OnBindDescriptorTables,
      FullOr(Request::push_constants) || Requested(Request::push_descriptors) ||
          Requested(Request::descriptor_tables));
  cross_addon::Want<Event::reset_command_list>(shared_object, &OnResetCommandList, true);
}

bool NeedsLayouts() {
  return Requested(Request::full_capture) || Requested(Request::push_constants) ||
         Requested(Request::push_descriptors) || Requested(Request::descriptor_tables);
}

}  // namespace

void SetRequest(Request request, bool on) { Module().requests[static_cast<uint32_t>(request)] = on; }
bool IsRequested(Request request) { return Requested(request); }
bool IsAttached() { return Module().attached; }
const StateSharedData* SharedData() { return Data(); }

void Attach(uint32_t reason) {
  ModuleState& m = Module();
  if (reason == host::kProcessAttach) {
    m.attached = true;
    if (FullOr(Request::bound_pipelines)) pipeline::EnableShaderHashing();
    pipeline::Attach(host::kProcessAttach);
    if (NeedsLayouts()) {
      pipeline_layout::Attach(host::kProcessAttach);
      m.layout_util_attached = true;
    }

    const bool became_active = cross_addon::Join(shared_object);
    if (StateSharedData* data = Data(); data != nullptr && shared_object.participant != nullptr) {
      for (uint32_t i = 0; i < kRequestCount; ++i)
        if (m.requests[i]) data->requests[i] = 1;
      if (became_active) log::Line(log::LogLevel::info, "State attached.");
      WantEvents();
    }

    if (FullOr(Request::bound_pipelines))
      pipeline::AddBindCallback(&OnBindPipelineCallback);
    else
      pipeline::RemoveBindCallback(&OnBindPipelineCallback);
  } else if (reason == host::kProcessDetach) {
    if (!m.attached) return;
    m.attached = false;
    pipeline::RemoveBindCallback(&OnBindPipelineCallback);
    leaving = true;
    LeaveLiveLists(cross_addon::Leave(shared_object));
    leaving = false;
    if (m.layout_util_attached) {
      pipeline_layout::Attach(host::kProcessDetach);
      m.layout_util_attached = false;
    }
    pipeline::Attach(host::kProcessDetach);
  }
}

void ResetForTesting() {
  Attach(host::kProcessDetach);
  Module() = ModuleState{};
  if (StateSharedData* data = Data()) *data = StateSharedData{};
}

CommandListState* GetCommandListState(const host::CommandList* cmd_list) {
  if (cmd_list == nullptr) return nullptr;
  return cmd_list->get_private_data<CommandListState>(kCommandListStateGuid);
}

void OnBindPipelineCallback(host::CommandList* cmd_list, host::pipeline_stage stages, host::pipeline pipeline,
                            pipeline::PipelineKind kind) {
  if (CommandListState* state = GetCommandListState(cmd_list))
    RecordPipelineBind(*state, static_cast<uint32_t>(stages), pipeline.handle, static_cast<uint8_t>(kind));
}

void OnInitCommandList(host::CommandList* cmd_list) {
  if (cmd_list == nullptr) return;
  const host::Device* device = cmd_list->get_device();
  if (device == nullptr) return;
  CommandListState* state = CreateRecord(device->get_api());
  if (state == nullptr) return;  // another API, or no memory: the command list goes without record
  // A command list initialised twice keeps one record.
  DestroyRecord(GetCommandListState(cmd_list));
  cmd_list->set_private_data(kCommandListStateGuid, reinterpret_cast<uintptr_t>(state));
  KeepLiveList(cmd_list);
}

void OnDestroyCommandList(host::CommandList* cmd_list) {
  if (CommandListState* state = GetCommandListState(cmd_list)) {
    DestroyRecord(state);
    cmd_list->set_private_data(kCommandListStateGuid, 0);
  }
  // Whatever the slot held: a list that is gone leaves the set.
  std::lock_guard lock(lists_mutex);
  ListsWithRecords().erase(cmd_list);
}

void OnResetCommandList(host::CommandList* cmd_list) {
  CommandListState* state = GetCommandListState(cmd_list);
  if (state == nullptr) return;
  ResetRecord(*state);
  KeepLiveList(cmd_list);
}

void OnBindRenderTargetsAndDepthStencil(host::CommandList* cmd_list, uint32_t count,
                                        const host::resource_view* render_target_views,
                                        host::resource_view depth_stencil_view) {
  if (CommandListState* state = GetCommandListState(cmd_list))
    RecordRenderTargets(*state, count, render_target_views, depth_stencil_view);
}

void OnBeginRenderPass(host::CommandList* cmd_list, uint32_t count,
                       const host::render_pass_render_target_desc* render_targets,
                       const host::render_pass_depth_stencil_desc* depth_stencil) {
  if (CommandListState* state = GetCommandListState(cmd_list))
    RecordBeginRenderPass(*state, count, render_targets, depth_stencil);
}

void OnEndRenderPass(host::CommandList* cmd_list) {
  if (CommandListState* state = GetCommandListState(cmd_list)) RecordEndRenderPass(*state);
}

void OnBindPipelineStates(host::CommandList* cmd_list, uint32_t count, const host::dynamic_state* states,
                          const uint32_t* values) {
  if (CommandListState* state = GetCommandListState(cmd_list)) RecordPipelineStates(*state, count, states, values);
}

void OnBindViewports(host::CommandList* cmd_list, uint32_t first, uint32_t count, const host::viewport* viewports) {
  if (CommandListState* state = GetCommandListState(cmd_list))
    RecordViewports(*state, first, count, viewports, CurrentGates());
}

void OnBindScissorRects(host::CommandList* cmd_list, uint32_t first, uint32_t count, const host::rect* rects) {
  if (CommandListState* state = GetCommandListState(cmd_list)) RecordScissorRects(*state, first, count, rects);
}

void OnBindIndexBuffer(host::CommandList* cmd_list, host::resource buffer, uint64_t offset, uint32_t index_size) {
  if (CommandListState* state = GetCommandListState(cmd_list)) RecordIndexBuffer(*state, buffer, offset, index_size);
}

void OnBindVertexBuffers(host::CommandList* cmd_list, uint32_t first, uint32_t count, const host::resource* buffers,
                         const uint64_t* offsets, const uint32_t* strides) {
  if (CommandListState* state = GetCommandListState(cmd_list))
    RecordVertexBuffers(*state, first, count, buffers, offsets, strides);
}

void OnPushConstants(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                     uint32_t layout_param, uint32_t first, uint32_t count, const void* values) {
  if (CommandListState* state = GetCommandListState(cmd_list))
    RecordPushConstants(*state, stages, layout, layout_param, first, count, values);
}

void OnPushDescriptors(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                       uint32_t layout_param, const host::descriptor_table_update& update) {
  CommandListState* state = GetCommandListState(cmd_list);
  if (state == nullptr || !IsRecordableUpdate(update)) return;
  if (state->api == host::device_api::d3d10 || state->api == host::device_api::d3d11) {
    RecordNativeDescriptors(*state, stages, layout, update, CurrentGates());
    return;
  }
  // The layout's parameters are read under its record's shared lock, on every
  // push: a record address kept across pushes could outlive the layout on a
  // command list that is never reset.
  pipeline_layout::VisitPipelineLayout(layout, [&](const pipeline_layout::PipelineLayoutRecord& record) {
    RecordLayoutDescriptors(*state, stages, layout, layout_param, update,
                            std::span<const host::pipeline_layout_param>(record.params.data(), record.params.size()));
  });
}

void OnBindDescriptorTables(host::CommandList* cmd_list, host::shader_stage stages, host::pipeline_layout layout,
                            uint32_t first, uint32_t count, const host::descriptor_table* tables) {
  if (CommandListState* state = GetCommandListState(cmd_list))
    RecordDescriptorTables(*state, stages, layout, first, count, tables, CurrentGates());
}

}  // namespace vantor::utils::state
