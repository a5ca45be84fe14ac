// Two copies of the real add-on (the built DLL under two file names) share
// one set of replacement maps. A copy that unloads takes its programs with it,
// but the copy that stays has the same programs: every device that lives on
// must keep replacing the game's shaders with the staying copy's, whichever
// copy registered for it and whichever copy goes. The game's pipelines made
// while the leaving copy's programs were in use keep what they got.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "host/host.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/built_with_programs.hpp"
#include "tests/wine/two_copies.hpp"

namespace {

namespace host = vantor::host;
using host::Event;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::GameCommand;
using vantor::testhost::Origin;
using vantor::testhost::TestHost;

using vantor::wine_tests::kBuiltWithPrograms;

constexpr uint32_t kBuilder = 0x2adf1b15;    // replaced by a pipeline of its own
constexpr uint32_t kComposite = 0xd7e6418a;  // replaced inside the game's pipeline

// The game's side of one D3D12 device: its tone-map layout and compute
// pipelines of one shader each.
struct Game {
  explicit Game(TestHost& h) : host(h) {}
  ~Game() {
    for (host::pipeline p : pipelines) vantor::testhost::GameDestroyPipeline(host, device, p);
    if (layout) vantor::testhost::GameDestroyPipelineLayout(host, device, layout);
    if (initialised) Fire<Event::destroy_device>(host, static_cast<host::Device*>(&device));
  }
  void Init() {
    Fire<Event::init_device>(host, static_cast<host::Device*>(&device));
    initialised = true;
    layout = vantor::testhost::GameCreatePipelineLayout(host, device, vantor::wine_tests::ToneMapLayoutParams());
  }
  host::pipeline Create(uint32_t hash) {
    codes.push_back(vantor::testhost::ShaderCodeWithCrc(hash));
    host::shader_desc desc;
    desc.code = codes.back().data();
    desc.code_size = codes.back().size();
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    const host::pipeline p = vantor::testhost::GameCreatePipeline(host, device, layout, {subobject});
    pipelines.push_back(p);
    return p;
  }
  // The program the game's pipeline runs.
  std::vector<uint8_t> Program(host::pipeline p) const {
    const auto* pipeline = device.FindPipeline(p);
    const auto* shader = pipeline != nullptr ? pipeline->Shader(host::pipeline_subobject_type::compute_shader) : nullptr;
    return shader != nullptr ? shader->code : std::vector<uint8_t>{};
  }
  // The program that runs for a dispatch of `p` on a new command list: the
  // one of the pipeline the add-on binds in its place before the dispatch,
  // else its own.
  std::vector<uint8_t> ProgramAtDispatch(host::pipeline p) {
    FakeCommandList list(device);
    Fire<Event::init_command_list>(host, static_cast<host::CommandList*>(&list));
    GameCommand<Event::bind_pipeline>(host, list, host::pipeline_stage::compute_shader, p);
    GameCommand<Event::dispatch>(host, list, 8u, 8u, 1u);
    host::pipeline bound = p;
    for (size_t i = 0; i < list.Commands().size(); ++i) {
      if (std::holds_alternative<vantor::testhost::cmd::Dispatch>(list.Commands()[i])) break;
      const auto* bind = std::get_if<vantor::testhost::cmd::BindPipeline>(&list.Commands()[i]);
      if (bind != nullptr && list.OriginOf(i) == Origin::addon) bound = bind->pipeline;
    }
    Fire<Event::destroy_command_list>(host, static_cast<host::CommandList*>(&list));
    return Program(bound);
  }

  TestHost& host;
  FakeDevice device{host::device_api::d3d12};
  host::pipeline_layout layout{};
  std::vector<host::pipeline> pipelines;
  std::vector<std::vector<uint8_t>> codes;
  bool initialised = false;
};

struct Order {
  const char* name;
  bool device_before_second_load;  // only the first copy registered its programs for the device
  int unloaded;                    // the copy that goes: 0 loaded first, 1 second
};

TEST(WineFamilyPrograms, ADeviceKeepsItsReplacementsWhenEitherCopyUnloads) {
  if (!kBuiltWithPrograms) GTEST_SKIP() << "the add-on was built without its programs";
  const Order orders[] = {
      {"device made with the first copy alone, the first unloads", true, 0},
      {"device made with the first copy alone, the second unloads", true, 1},
      {"device made with both, the first unloads", false, 0},
      {"device made with both, the second unloads", false, 1},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    TestHost host;
    vantor::wine_tests::AddonCopies copies("programs");
    Game game(host);
    ASSERT_TRUE(copies.Load(0));
    if (order.device_before_second_load) game.Init();
    ASSERT_TRUE(copies.Load(1));
    if (!order.device_before_second_load) game.Init();
    const std::vector<uint8_t> game_builder = vantor::testhost::ShaderCodeWithCrc(kBuilder);
    const std::vector<uint8_t> game_composite = vantor::testhost::ShaderCodeWithCrc(kComposite);

    // Made while both copies are loaded.
    const host::pipeline builder_before = game.Create(kBuilder);
    const host::pipeline composite_before = game.Create(kComposite);
    const std::vector<uint8_t> replaced_builder = game.ProgramAtDispatch(builder_before);
    const std::vector<uint8_t> replaced_composite = game.Program(composite_before);
    ASSERT_FALSE(replaced_builder.empty());
    ASSERT_NE(replaced_builder, game_builder);
    ASSERT_FALSE(replaced_composite.empty());
    ASSERT_NE(replaced_composite, game_composite);

    ASSERT_TRUE(copies.Unload(order.unloaded));

    // What was made before keeps its replacement.
    EXPECT_EQ(game.ProgramAtDispatch(builder_before), replaced_builder);
    EXPECT_EQ(game.Program(composite_before), replaced_composite);
    // What is made after gets the staying copy's (the same programs).
    const host::pipeline builder_after = game.Create(kBuilder);
    const host::pipeline composite_after = game.Create(kComposite);
    EXPECT_EQ(game.ProgramAtDispatch(builder_after), replaced_builder);
    EXPECT_EQ(game.Program(composite_after), replaced_composite);
  }
}

}  // namespace
