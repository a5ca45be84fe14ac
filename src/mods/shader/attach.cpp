// The replacement shader registry: the module's options and state, and Attach,
// which turns the replacement table into registrations with the device
// utilities and the host.
#include <algorithm>
#include <vector>

#include "binding/host_binding.hpp"
#include "binding/log.hpp"
#include "mods/shader/descriptor_tables.hpp"
#include "mods/shader/draw_injection.hpp"
#include "mods/shader/list_tables.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/root_arguments.hpp"
#include "mods/shader/shader.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"
#include "utils/resource/resource.hpp"
#include "utils/shader/shader.hpp"
#include "utils/state/state.hpp"
#include "utils/swapchain/swapchain.hpp"

namespace vantor::mods::shader {

namespace log = binding::log;
using host::Event;

namespace {

// The handler's type follows from the event named at the call, so a function with another event's
// signature does not compile.
template <Event E>
void Register(host::EventHandler<E> handler) {
  binding::RegisterEvent<E>(handler);
}
// Takes the same event and function pointer that Register was given.
template <Event E>
void Unregister(host::EventHandler<E> handler) {
  binding::UnregisterEvent<E>(handler);
}

// Attaches (kProcessAttach) or detaches (kProcessDetach) the utilities this
// module builds on, in the order of attach; each guards against double
// attachment itself.
void AttachUtilities(uint32_t reason) {
  // The options are read again at detach, so the two that gate utilities below must hold the same
  // values then as at attach. Otherwise a utility that was attached would be left out of the
  // detach.
  const Options& options = GetOptions();
  utils::shader::Attach(reason);
  if (options.swapchain_value_target != nullptr) utils::resource::Attach(reason);
  if (options.swapchain_hook) utils::swapchain::Attach(reason);
  utils::pipeline_layout::Attach(reason);
  // descriptor_tables reads its mirroring switch while attaching, so SetMirrorDescriptorWrites has
  // to be called before this point to count.
  descriptor_tables::Attach(reason);
}

// Hands the programs to utils::shader: draw-time (runtime) for every record,
// create-time as well for records that nothing restricts to draw time.
void RegisterPrograms(const std::vector<ReplacementShader>& list) {
  const Options& options = GetOptions();
  utils::shader::ReplacementSources& sources = utils::shader::Sources();
  for (const ReplacementShader& record : list) {
    // An index of -1 means the record is not tied to a particular index. A record with index 2, or
    // with a should_replace callback, can only be decided at a draw, so it goes into the runtime
    // sources alone; the two options force the same for the whole list.
    const bool create_time = !record.should_replace && record.index == -1 && !options.draw_time_replacement_only &&
                             !options.clone_pipeline_layouts;
    for (const auto& [api, code] : record.code_per_api) {
      const utils::shader::CodeSpan span{code.data(), code.size()};
      sources.api_runtime[api][record.shader_hash] = span;
      if (create_time) sources.api_compile_time[api][record.shader_hash] = span;
    }
    // Code per API and general code are independent: a record may supply both, and one without
    // general code adds no entry here.
    if (!record.code.empty()) {
      const utils::shader::CodeSpan span{record.code.data(), record.code.size()};
      sources.runtime[record.shader_hash] = span;
      if (create_time) sources.compile_time[record.shader_hash] = span;
    }
  }
}

void AttachModule(const ReplacementTable& table, float* block, uint32_t count) {
  const Options& options = GetOptions();
  detail::ModuleState& state = detail::State();
  // The caller's table as a list of record copies, consumed below.
  std::vector<ReplacementShader> list(table.begin(), table.end());

  // Sums the records up in three flags. The first two turn off substitution on bind just below;
  // the third makes the present handler necessary.
  for (const ReplacementShader& record : list) {
    if (record.should_replace) state.any_should_replace = true;
    if (record.should_inject) state.any_should_inject = true;
    if (record.index != -1) state.any_index = true;
  }
  // With a gate or an injection predicate, the substitution of replacement
  // pipelines is left to the draw-time path, which asks the callbacks.
  if (state.any_should_replace || state.any_should_inject) utils::shader::ModuleOptions().replace_on_bind = false;
  utils::shader::ModuleOptions().create_time_layout_check = &detail::LayoutCarriesWholeBlock;

  // All requests to utils::state are placed ahead of its attach below; a new one belongs in this
  // group.
  utils::state::SetRequest(utils::state::Request::bound_pipelines);
  if (options.restore_constant_buffer_after_draw) utils::state::SetRequest(utils::state::Request::full_capture);
  // Vulkan view bindings copy the game's descriptors from the tables it bound.
  if (std::any_of(list.begin(), list.end(), [](const ReplacementShader& r) { return !r.view_bindings.empty(); })) {
    utils::state::SetRequest(utils::state::Request::descriptor_tables);
  }
  utils::state::Attach(host::kProcessAttach);
  AttachUtilities(1);

  // A repeated attach ends here, so no handler is registered twice and the table and block it
  // brought are not taken over. The flags, requests and utility attaches above have run again by
  // then.
  if (state.attached) return;
  state.attached = true;
  log::Line(log::LogLevel::info, "mods::shader attached.");
  Register<Event::init_device>(&OnInitDevice);
  Register<Event::destroy_device>(&OnDestroyDevice);

  state.attached_shaders.clear();
  state.attached_shaders.reserve(list.size());
  // try_emplace keeps the first record when two share a hash.
  for (const ReplacementShader& record : list) state.attached_shaders.try_emplace(record.shader_hash, record);

  if (state.any_index || options.push_injection_at_present || options.d3d12_constant_buffer_injection) {
    Register<Event::present>(&OnPresent);
  }
  // Skipping this leaves the programs unregistered, but the command actions below are still set
  // up.
  if (!options.skip_code_registration) RegisterPrograms(list);

  for (auto& [hash, record] : state.attached_shaders) {
    // A record stored under hash 0 gets no command actions. The others are passed as stored in the
    // state, not as the local copies in the list.
    if (hash != 0) RegisterCommandActions(record);
  }
  utils::command_action::Attach(host::kProcessAttach);

  log::Info("mods::shader", "Attached Custom Shaders: ", state.attached_shaders.size(), " from ",
            detail::AddressOf(&list), " to ", detail::AddressOf(&state.attached_shaders));

  // Plain replacement without injected values needs no layout handlers and is finished here. Clone
  // mode goes on even with a null block, and count is then ignored.
  if (block == nullptr && !options.clone_pipeline_layouts) return;
  if (block != nullptr) {
    // A count three above the capacity is logged and lowered to the capacity, so the values at the
    // end of the block are dropped.
    if (count > utils::PublishedBlock::kCapacity) {
      log::Warn("mods::shader", "injection block of ", count, " values cut to ", utils::PublishedBlock::kCapacity);
      count = utils::PublishedBlock::kCapacity;
    }
    state.injection_count = count;
    // Keeps the caller's pointer, not a copy of the values, so the block must stay allocated while
    // the module is attached. PublishBlock takes no arguments, so count and pointer are set before
    // it.
    state.injection_data = block;
    PublishBlock();
  }
  // The two modes differ here: without cloning, layouts are handled as they are created; with
  // cloning, the push and bind handlers below are registered instead. The init and destroy
  // handlers serve both.
  if (!options.clone_pipeline_layouts) Register<Event::create_pipeline_layout>(&OnCreatePipelineLayout);
  Register<Event::init_pipeline_layout>(&OnInitPipelineLayout);
  Register<Event::destroy_pipeline_layout>(&OnDestroyPipelineLayout);
  if (options.clone_pipeline_layouts) {
    Register<Event::push_constants>(&OnPushConstants);
    Register<Event::push_descriptors>(&OnPushDescriptors);
    Register<Event::bind_descriptor_tables>(&OnBindDescriptorTables);
  }
  // The lists' kept root arguments (clone mode) and view-binding tables go
  // with their reset and destroy.
  Register<Event::destroy_command_list>(&OnForgetCommandList);
  Register<Event::reset_command_list>(&OnForgetCommandList);
  log::Info("mods::shader", "Attached Injections: ", state.injection_count, " at ", detail::AddressOf(block));
}

void DetachModule() {
  detail::ModuleState& state = detail::State();
  // Runs before the guard, as in AttachModule, so the utilities get their detach call even if this
  // module is not attached.
  AttachUtilities(0);
  if (!state.attached) return;
  state.attached = false;
  // The unregister calls ignore the options and cover every handler AttachModule can register. A
  // handler added there needs its line here too.
  Unregister<Event::init_device>(&OnInitDevice);
  Unregister<Event::destroy_device>(&OnDestroyDevice);
  Unregister<Event::present>(&OnPresent);
  // With the destroy_device handler gone, devices still alive would not have their data released
  // later, so it is released now.
  detail::ReleaseAllDeviceData();
  UnregisterCommandActions();
  utils::command_action::Attach(host::kProcessDetach);
  utils::state::Attach(host::kProcessDetach);
  Unregister<Event::create_pipeline_layout>(&OnCreatePipelineLayout);
  Unregister<Event::init_pipeline_layout>(&OnInitPipelineLayout);
  Unregister<Event::destroy_pipeline_layout>(&OnDestroyPipelineLayout);
  Unregister<Event::push_constants>(&OnPushConstants);
  Unregister<Event::push_descriptors>(&OnPushDescriptors);
  Unregister<Event::bind_descriptor_tables>(&OnBindDescriptorTables);
  Unregister<Event::destroy_command_list>(&OnForgetCommandList);
  Unregister<Event::reset_command_list>(&OnForgetCommandList);
  // Comes after the push, bind and command list handlers are removed, so none of them is still
  // registered to add entries once these are cleared.
  detail::ReleaseAllKeptArguments();
  detail::ForgetAllListTables();
}

}  // namespace

// Any other reason does nothing. On detach the table, block and count are not looked at.
void Attach(uint32_t reason, const ReplacementTable& table, float* block, uint32_t count) {
  if (reason == host::kProcessAttach) {
    AttachModule(table, block, count);
  } else if (reason == host::kProcessDetach) {
    DetachModule();
  }
}

}  // namespace vantor::mods::shader
