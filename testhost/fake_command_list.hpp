#pragma once
// Recording fakes of the host's command list, command queue, swap chain and
// effect runtime. A command list records every command it receives, in
// order, with its arguments copied (see fake_commands.hpp), and tells the
// add-on's commands from the game's ones that the fake game helpers replay.
// Like a real command list, one is recorded from one thread at a time.
//
// It also keeps the root state as Direct3D 12 does (RootState below), so that
// a test sees which root signature and root arguments a draw or dispatch ran
// with.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "testhost/fake_commands.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_object.hpp"
#include "testhost/unused_slots.hpp"

namespace vantor::testhost {

class FakeCommandList final : public FakeObject<CommandListUnusedSlots> {
 public:
  explicit FakeCommandList(FakeDevice& device) : device_(&device) {}
  FakeCommandList(const FakeCommandList&) = delete;
  FakeCommandList& operator=(const FakeCommandList&) = delete;

  // ---- host::CommandList ----
  host::Device* get_device() const override { return device_; }

  void begin_render_pass(uint32_t count, const host::render_pass_render_target_desc* render_targets,
                         const host::render_pass_depth_stencil_desc* depth_stencil) override;
  void end_render_pass() override;
  void bind_render_targets_and_depth_stencil(uint32_t count, const host::resource_view* render_target_views,
                                             host::resource_view depth_stencil_view) override;
  void bind_pipeline(host::pipeline_stage stages, host::pipeline handle) override;
  void bind_pipeline_states(uint32_t count, const host::dynamic_state* states, const uint32_t* values) override;
  void bind_viewports(uint32_t first, uint32_t count, const host::viewport* viewports) override;
  void bind_scissor_rects(uint32_t first, uint32_t count, const host::rect* rects) override;
  void push_constants(host::shader_stage stages, host::pipeline_layout layout, uint32_t layout_param,
                      uint32_t first, uint32_t count, const void* values) override;
  void push_descriptors(host::shader_stage stages, host::pipeline_layout layout, uint32_t layout_param,
                        const host::descriptor_table_update& update) override;
  void bind_descriptor_tables(host::shader_stage stages, host::pipeline_layout layout, uint32_t first,
                              uint32_t count, const host::descriptor_table* tables) override;
  void bind_index_buffer(host::resource buffer, uint64_t offset, uint32_t index_size) override;
  void bind_vertex_buffers(uint32_t first, uint32_t count, const host::resource* buffers, const uint64_t* offsets,
                           const uint32_t* strides) override;
  void draw(uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
            uint32_t first_instance) override;
  void draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index, int32_t vertex_offset,
                    uint32_t first_instance) override;
  void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
  void dispatch_mesh(uint32_t x, uint32_t y, uint32_t z) override;
  void draw_or_dispatch_indirect(host::indirect_command type, host::resource buffer, uint64_t offset,
                                 uint32_t draw_count, uint32_t stride) override;

  // ---- inspection ----
  FakeDevice& device() const { return *device_; }
  const std::vector<Command>& Commands() const { return commands_; }
  Origin OriginOf(size_t index) const { return origins_.at(index); }
  // Names of the recorded commands in order ("push_constants", ...).
  std::vector<std::string> CommandNames() const;
  // The same, only the commands of one origin.
  std::vector<std::string> CommandNames(Origin origin) const;
  // The recorded commands of one kind, in order.
  template <class C>
  std::vector<C> CommandsOf() const {
    std::vector<C> out;
    for (const Command& c : commands_)
      if (const C* typed = std::get_if<C>(&c)) out.push_back(*typed);
    return out;
  }
  void ClearCommands();

  // ---- root state, as Direct3D 12 keeps it ----
  // A root argument of one layout parameter: the values pushed into it (a
  // value never pushed reads 0), the table bound to it, or the descriptors
  // pushed into it.
  struct RootArgument {
    std::vector<uint32_t> constants;
    host::descriptor_table table;
    std::vector<Descriptor> descriptors;
    friend bool operator==(const RootArgument&, const RootArgument&) = default;
  };
  // A bind point's root signature (the layout last named with it) and the
  // arguments set since it became current. push_constants, push_descriptors
  // and bind_descriptor_tables name a layout: one other than the current one
  // becomes current and every argument is dropped, as a root-signature
  // change does on Direct3D 12. bind_pipeline leaves the root state alone.
  struct RootState {
    host::pipeline_layout layout;
    std::map<uint32_t, RootArgument> arguments;  // by parameter index
    friend bool operator==(const RootState&, const RootState&) = default;
  };
  enum class BindPoint { graphics, compute };
  const RootState& Root(BindPoint point) const { return root_[static_cast<int>(point)]; }
  // The root state the draw or dispatch at `command_index` ran with (its bind
  // point's: compute for dispatches, graphics otherwise); throws when that
  // command is no draw or dispatch.
  const RootState& RootAt(size_t command_index) const { return ran_with_.at(command_index); }

  // Commands recorded while a scope is alive are attributed to `origin`.
  class OriginScope {
   public:
    OriginScope(FakeCommandList& list, Origin origin) : list_(list), saved_(list.origin_) { list.origin_ = origin; }
    ~OriginScope() { list_.origin_ = saved_; }
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;

   private:
    FakeCommandList& list_;
    Origin saved_;
  };

 private:
  void Record(Command command);
  // The root arguments of the bind points that `stages` names, made current
  // for `layout` first.
  std::vector<RootArgument*> RootArguments(host::shader_stage stages, host::pipeline_layout layout,
                                           uint32_t layout_param);
  void RecordAction(Command command, BindPoint point);

  FakeDevice* device_;
  RootState root_[2];
  std::map<size_t, RootState> ran_with_;
  Origin origin_ = Origin::addon;
  std::vector<Command> commands_;
  std::vector<Origin> origins_;
};

class FakeCommandQueue final : public FakeObject<CommandQueueUnusedSlots> {
 public:
  explicit FakeCommandQueue(FakeDevice& device) : device_(&device), immediate_(device) {}

  host::Device* get_device() const override { return device_; }
  host::CommandList* get_immediate_command_list() override { return &immediate_; }

  FakeCommandList& immediate() { return immediate_; }

 private:
  FakeDevice* device_;
  FakeCommandList immediate_;
};

class FakeSwapchain final : public FakeObject<SwapchainUnusedSlots> {
 public:
  // Makes `back_buffer_count` back buffers of `back_buffer_desc` on the device
  // (as host-made resources, outside the device's call log).
  FakeSwapchain(FakeDevice& device, uint32_t back_buffer_count, const host::resource_desc& back_buffer_desc);

  host::Device* get_device() const override { return device_; }
  uint32_t get_back_buffer_count() const override { return static_cast<uint32_t>(back_buffers_.size()); }
  using host::Swapchain::get_back_buffer;
  host::resource* get_back_buffer(host::resource* out, uint32_t index) override {
    *out = index < back_buffers_.size() ? back_buffers_[index] : host::resource{};
    return out;
  }
  uint32_t get_current_back_buffer_index() const override { return current_; }
  host::color_space get_color_space() const override { return color_space_; }

  void SetCurrentBackBufferIndex(uint32_t index) { current_ = index; }
  // Moves to the next back buffer, as a present does.
  void Advance() { current_ = back_buffers_.empty() ? 0 : (current_ + 1) % static_cast<uint32_t>(back_buffers_.size()); }
  void SetColorSpace(host::color_space value) { color_space_ = value; }

 private:
  FakeDevice* device_;
  std::vector<host::resource> back_buffers_;
  uint32_t current_ = 0;
  host::color_space color_space_ = host::color_space::srgb_nonlinear;
};

class FakeEffectRuntime final : public FakeObject<EffectRuntimeUnusedSlots> {
 public:
  FakeEffectRuntime(FakeDevice& device, FakeCommandQueue& queue) : device_(&device), queue_(&queue) {}

  host::Device* get_device() const override { return device_; }
  host::CommandQueue* get_command_queue() override { return queue_; }
  // The last colour space the add-on set (the host's runtime has no getter).
  host::color_space color_space() const { return color_space_; }
  void set_color_space(host::color_space value) override {
    color_space_ = value;
    color_space_calls_.push_back(value);
  }

  // Every value the add-on passed to set_color_space, in order.
  const std::vector<host::color_space>& ColorSpaceCalls() const { return color_space_calls_; }

 private:
  FakeDevice* device_;
  FakeCommandQueue* queue_;
  host::color_space color_space_ = host::color_space::unknown;
  std::vector<host::color_space> color_space_calls_;
};

}  // namespace vantor::testhost
