#pragma once
// A command list for benchmarks: it records nothing, allocates nothing and
// keeps one private-data slot without a lock, so that the host's own costs do
// not hide the handlers'. It counts the constants pushed on it, so that a
// benchmark can show that the path it times pushes what it should. Each list
// has cache lines of its own: two threads that record on two lists next to each
// other would otherwise write one line at every push and time that sharing, not
// the handlers.
#include <cstdint>
#include <cstring>

#include "host/host.hpp"
#include "testhost/unused_slots.hpp"

namespace vantor::bench {

class alignas(64) LeanCommandList final : public testhost::CommandListUnusedSlots {
 public:
  explicit LeanCommandList(host::Device* device) : device_(device) {}

  uint64_t get_native() const override { return 0; }
  void get_private_data(const host::Guid& id, uint64_t* data) const override {
    *data = std::memcmp(&id, &id_, sizeof(id)) == 0 ? value_ : 0;
  }
  void set_private_data(const host::Guid& id, uint64_t data) override {
    id_ = id;
    value_ = data;
  }
  host::Device* get_device() const override { return device_; }

  void begin_render_pass(uint32_t, const host::render_pass_render_target_desc*,
                         const host::render_pass_depth_stencil_desc*) override {}
  void end_render_pass() override {}
  void bind_render_targets_and_depth_stencil(uint32_t, const host::resource_view*, host::resource_view) override {}
  void bind_pipeline(host::pipeline_stage, host::pipeline) override {}
  void bind_pipeline_states(uint32_t, const host::dynamic_state*, const uint32_t*) override {}
  void bind_viewports(uint32_t, uint32_t, const host::viewport*) override {}
  void bind_scissor_rects(uint32_t, uint32_t, const host::rect*) override {}
  void push_constants(host::shader_stage, host::pipeline_layout, uint32_t, uint32_t, uint32_t count,
                      const void*) override {
    ++pushes;
    last_push_count = count;
  }
  void push_descriptors(host::shader_stage, host::pipeline_layout, uint32_t,
                        const host::descriptor_table_update&) override {}
  void bind_descriptor_tables(host::shader_stage, host::pipeline_layout, uint32_t, uint32_t,
                              const host::descriptor_table*) override {}
  void bind_index_buffer(host::resource, uint64_t, uint32_t) override {}
  void bind_vertex_buffers(uint32_t, uint32_t, const host::resource*, const uint64_t*, const uint32_t*) override {}
  void draw(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void draw_indexed(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override {}
  void dispatch(uint32_t, uint32_t, uint32_t) override {}
  void dispatch_mesh(uint32_t, uint32_t, uint32_t) override {}
  void draw_or_dispatch_indirect(host::indirect_command, host::resource, uint64_t, uint32_t, uint32_t) override {}

  uint64_t pushes = 0;
  uint32_t last_push_count = 0;

 private:
  host::Device* device_;
  host::Guid id_{};
  uint64_t value_ = 0;
};

}  // namespace vantor::bench
