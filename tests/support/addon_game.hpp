#pragma once
// The add-on as the host loads it, with a replacement table whose programs
// are test bytes (the native build embeds none), and the game's side of a
// frame: the tone-map layout, the seven replaced compute shaders and one other
// on that layout, bound and dispatched on a command list. Shared by the load
// and unload cycles and the ThreadSanitizer stress.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "binding/host_binding.hpp"
#include "game/display_peak.hpp"
#include "game/replacement_shaders.hpp"
#include "game/settings_table.hpp"
#include "game/shader_inject_data.hpp"
#include "mods/shader/shader.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "utils/command_action/command_action.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/shader/shader.hpp"
#include "utils/state/state.hpp"

namespace vantor::addon_game {

namespace host = vantor::host;

// The five colour-table builders, then the two composites.
inline constexpr uint32_t kReplaced[] = {0x2adf1b15, 0x30f8ce3f, 0x81902a6f, 0x9e38f91d,
                                         0xfed0b2e8, 0x4227b675, 0xd7e6418a};
inline constexpr uint32_t kOtherShader = 0x12345678;

// For its life: the game's replacement table carries test programs, and the
// process-wide settings rows and block are put back afterwards.
class TestPrograms {
 public:
  TestPrograms() {
    vantor::binding::ResetForTesting();
    vantor::game::ResetDisplayPeakForTesting();
    vantor::mods::shader::ResetForTesting();
    vantor::utils::shader::ResetForTesting();
    vantor::utils::pipeline::ResetForTesting();
    vantor::utils::state::ResetForTesting();
    vantor::utils::command_action::ResetForTesting();
    // The game's programs (builders and composites) with test bytes as code.
    std::vector<vantor::game::ReplacementProgram> programs;
    for (const vantor::game::ReplacementProgram& program : vantor::game::ReplacementPrograms()) {
      const uint32_t hash = program.shader_hash;
      const std::string text = "test program replacing " + std::to_string(hash);
      programs_[hash] = std::vector<uint8_t>(text.begin(), text.end());
      programs.push_back({hash, program.name, vantor::mods::shader::ProgramCode(programs_[hash]),
                          program.colour_table_builder});
    }
    saved_table_ = std::exchange(vantor::game::replacement_shaders, vantor::game::BuildReplacementTable(programs));
    saved_block_ = vantor::game::shader_injection;
    for (const auto* row : vantor::game::Settings())
      saved_rows_.push_back({row->value, row->value_as_int, row->default_value, row->can_reset});
  }
  ~TestPrograms() {
    vantor::game::shader_injection = saved_block_;
    for (size_t i = 0; i < saved_rows_.size(); ++i) {
      auto* row = vantor::game::Settings()[i];
      row->value = saved_rows_[i].value;
      row->value_as_int = saved_rows_[i].value_as_int;
      row->default_value = saved_rows_[i].default_value;
      row->can_reset = saved_rows_[i].can_reset;
    }
    vantor::game::replacement_shaders = std::move(saved_table_);
    vantor::game::appliedNightLift.store(-1.0f);
    vantor::mods::shader::ResetForTesting();
    vantor::game::ResetDisplayPeakForTesting();
  }
  TestPrograms(const TestPrograms&) = delete;
  TestPrograms& operator=(const TestPrograms&) = delete;

 private:
  struct SavedRow {
    float value;
    int32_t value_as_int;
    float default_value;
    bool can_reset;
  };
  std::map<uint32_t, std::vector<uint8_t>> programs_;
  vantor::mods::shader::ReplacementTable saved_table_;
  vantor::game::ShaderInjectData saved_block_{};
  std::vector<SavedRow> saved_rows_;
};

// One set of the game's objects: the tone-map layout (24 root constants at
// b15 and five tables) and a pipeline per shader on it.
struct ToneMapObjects {
  host::pipeline_layout layout;
  std::vector<host::pipeline> pipelines;  // kReplaced order, then kOtherShader
};

inline host::pipeline_layout_param ToneMapTable() {
  static const host::descriptor_range range{0, 0, 0, 1, host::shader_stage::all, 1,
                                            host::descriptor_type::texture_shader_resource_view};
  return host::pipeline_layout_param(host::pipeline_layout_param_type::descriptor_table, 1, &range);
}

inline ToneMapObjects CreateToneMapObjects(const vantor::testhost::TestHost& test_host,
                                           vantor::testhost::FakeDevice& device) {
  std::vector<host::pipeline_layout_param> params = {
      host::pipeline_layout_param(host::constant_range{0, 15, 0, 24, host::shader_stage::compute})};
  for (int i = 0; i < 5; ++i) params.push_back(ToneMapTable());
  ToneMapObjects objects;
  objects.layout = vantor::testhost::GameCreatePipelineLayout(test_host, device, params);
  auto create = [&](uint32_t hash) {
    const std::vector<uint8_t> code = vantor::testhost::ShaderCodeWithCrc(hash);
    host::shader_desc desc;
    desc.code = code.data();
    desc.code_size = code.size();
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    objects.pipelines.push_back(vantor::testhost::GameCreatePipeline(test_host, device, objects.layout, {subobject}));
  };
  for (uint32_t hash : kReplaced) create(hash);
  create(kOtherShader);
  return objects;
}

inline void DestroyToneMapObjects(const vantor::testhost::TestHost& test_host, vantor::testhost::FakeDevice& device,
                                  const ToneMapObjects& objects) {
  for (host::pipeline pipeline : objects.pipelines) vantor::testhost::GameDestroyPipeline(test_host, device, pipeline);
  vantor::testhost::GameDestroyPipelineLayout(test_host, device, objects.layout);
}

// Binds and dispatches every pipeline of the set, as the game records a frame.
inline void DispatchAll(const vantor::testhost::TestHost& test_host, vantor::testhost::FakeCommandList& list,
                        const ToneMapObjects& objects) {
  for (host::pipeline pipeline : objects.pipelines) {
    vantor::testhost::GameCommand<host::Event::bind_pipeline>(test_host, list, host::pipeline_stage::all, pipeline);
    vantor::testhost::GameCommand<host::Event::dispatch>(test_host, list, 8u, 8u, 1u);
  }
}

}  // namespace vantor::addon_game
