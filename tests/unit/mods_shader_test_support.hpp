/*
 * Gives each test a clean start: SetUp resets the binding and the shader module, then attaches the
 * layout utility. A test then opts in to what it needs, in this order: options, a constant block,
 * handler registration, and device events fired through host_. Handler registration reads the
 * options, so they must be set first. Parameter lists come from the free helpers and from the
 * table helpers, whose ranges the fixture owns.
 */
#pragma once
// Shared fixture of the mods::shader tests: a fresh test host, the module's
// options and state reset, the layout utility attached, and helpers that build
// the parameter lists a game passes.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "binding/host_binding.hpp"
#include "host/host.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/shader.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/testhost.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"

namespace vantor::mods_shader_test {

namespace host = vantor::host;
namespace shader = vantor::mods::shader;
using host::descriptor_range;
using host::descriptor_type;
using host::device_api;
using host::Event;
using host::pipeline_layout_param;
using host::pipeline_layout_param_type;
using host::shader_stage;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

// Takes register, space and count first, while constant_range starts with the offset:
// Constants(13, 50, 19) becomes {0, 13, 50, 19, all}.
inline pipeline_layout_param Constants(uint32_t reg, uint32_t space, uint32_t count,
                                       shader_stage visibility = shader_stage::all, uint32_t offset = 0) {
  return pipeline_layout_param(host::constant_range{offset, reg, space, count, visibility});
}

inline descriptor_range Range(descriptor_type type, uint32_t reg, uint32_t count = 1, uint32_t space = 0,
                              uint32_t binding = 0) {
  return descriptor_range{binding, reg, space, count, shader_stage::all, 1, type};
}

// The range is handed over as an object, not through a pointer, so this needs no storage in the
// fixture as Table does.
inline pipeline_layout_param PushDescriptors(descriptor_type type, uint32_t reg, uint32_t count = 1,
                                             uint32_t space = 0) {
  return pipeline_layout_param(Range(type, reg, count, space));
}

class ShaderModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    shader::ResetForTesting();
    // Gives 0.5, 1.5 up to 18.5: distinct, non-zero and exact in a float, so a shifted or dropped
    // value shows in a plain comparison.
    for (size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<float>(i) + 0.5f;
    vantor::utils::pipeline_layout::Attach(1);
  }
  void TearDown() override {
    // Runs while host_ is still alive, since gtest destroys the fixture's members after TearDown.
    vantor::utils::pipeline_layout::Attach(0);
    shader::ResetForTesting();
  }

  // The options of this game: register 13, space 50, existing push constants
  // allowed.
  void UseGameOptions() {
    shader::Options& o = shader::GetOptions();
    o.injection_register_index = 13;
    o.injection_register_space = 50;
    o.allow_existing_push_constants = true;
  }

  // The module's state as attach leaves it with a block of 19 values.
  void UseBlock(uint32_t count = 19) {
    shader::detail::ModuleState& state = shader::detail::State();
    // The module keeps a bare pointer into block_, so count must not exceed its 19 values and the
    // state must be reset before the fixture goes. Both fields are set before PublishBlock runs.
    state.injection_data = block_.data();
    state.injection_count = count;
    shader::PublishBlock();
  }

  // The device and layout handlers of the module, registered with the host.
  void RegisterDeviceAndLayoutHandlers() {
    using vantor::binding::RegisterEvent;
    RegisterEvent<Event::init_device>(&shader::OnInitDevice);
    RegisterEvent<Event::destroy_device>(&shader::OnDestroyDevice);
    // The option is read here once, so a test that wants cloned layouts must set it before calling
    // this.
    if (!shader::GetOptions().clone_pipeline_layouts)
      RegisterEvent<Event::create_pipeline_layout>(&shader::OnCreatePipelineLayout);
    RegisterEvent<Event::init_pipeline_layout>(&shader::OnInitPipelineLayout);
    RegisterEvent<Event::destroy_pipeline_layout>(&shader::OnDestroyPipelineLayout);
  }

  void UnregisterDeviceAndLayoutHandlers() {
    using vantor::binding::UnregisterEvent;
    UnregisterEvent<Event::init_device>(&shader::OnInitDevice);
    UnregisterEvent<Event::destroy_device>(&shader::OnDestroyDevice);
    // Removed without looking at clone_pipeline_layouts, so a change of that option after
    // registration leaves no handler behind.
    UnregisterEvent<Event::create_pipeline_layout>(&shader::OnCreatePipelineLayout);
    UnregisterEvent<Event::init_pipeline_layout>(&shader::OnInitPipelineLayout);
    UnregisterEvent<Event::destroy_pipeline_layout>(&shader::OnDestroyPipelineLayout);
  }

  void InitDevice(FakeDevice& device) {
    host::Device* d = &device;
    Fire<Event::init_device>(host_, d);
  }
  void DestroyDevice(FakeDevice& device) {
    host::Device* d = &device;
    Fire<Event::destroy_device>(host_, d);
  }

  // A descriptor table over ranges that live as long as the fixture.
  pipeline_layout_param Table(std::vector<descriptor_range> ranges) {
    // The parameter holds just a count and a pointer into the stored vector, so it must not be
    // used after the fixture is gone.
    const auto& stored = range_storage_.emplace_back(std::move(ranges));
    return pipeline_layout_param(pipeline_layout_param_type::descriptor_table, static_cast<uint32_t>(stored.size()),
                                 stored.data());
  }
  // A table of one range of one descriptor: one root value on D3D12.
  pipeline_layout_param SmallTable(descriptor_type type = descriptor_type::texture_shader_resource_view,
                                   uint32_t reg = 0) {
    return Table({Range(type, reg)});
  }

  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    // rfind with position 0 can match at the start of the line alone, which makes it a prefix
    // test. Matches keep the order of the log.
    for (const std::string& line : host_.LogLines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
  bool HasLineStartingWith(const std::string& prefix) const { return !LinesStartingWith(prefix).empty(); }

  // An unknown layout gives null and also adds a line to the log, which matters to tests that
  // compare the log.
  const vantor::utils::pipeline_layout::PipelineLayoutRecord* Record(host::pipeline_layout layout) {
    return vantor::utils::pipeline_layout::GetPipelineLayout(layout);
  }

  TestHost host_;
  std::array<float, 19> block_{};
  // A deque does not move its elements on emplace_back, so tables built earlier keep valid range
  // pointers.
  std::deque<std::vector<descriptor_range>> range_storage_;
};

// Pads to 16 lower-case digits, as the layout utility's log lines do: 0xABC becomes
// 0x0000000000000abc. That is 18 characters and a terminator, well within the buffer.
inline std::string Hex16(uint64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%016llx", static_cast<unsigned long long>(v));
  return buffer;
}

}  // namespace vantor::mods_shader_test
