// Two copies of the real add-on (the built DLL under two file names) loaded
// and unloaded in a random order, with a frame of the game recorded after
// every step. While any copy is loaded the host holds one set of handlers:
// the family's utilities' handlers once, all of one copy's (the leader's), and
// each copy's own handlers (its settings, layout and device wiring) once per
// copy. The tone-map layout gets one slot
// however many copies are loaded; every matched dispatch gets one push of the
// block per loaded copy, since the family's dispatch handler calls every
// add-on's callback registered for the shader (both into that one slot). After
// the last unload the host holds nothing.
//
// The order comes from a seed printed at the start; VANTOR_TWO_COPY_SEED=<n>
// runs the same order again.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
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
#include "tests/wine/module_of.hpp"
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

constexpr uint32_t kReplaced[] = {0x2adf1b15, 0x30f8ce3f, 0x81902a6f, 0x9e38f91d, 0xfed0b2e8, 0x4227b675, 0xd7e6418a};
constexpr size_t kBuilders = 5;  // the first five: colour-table builders, replaced by a pipeline of their own
constexpr uint32_t kOther = 0x12345678;
// Events whose handlers are the family's utilities' alone (pipeline records,
// command actions): never held once per copy.
constexpr Event kFamilyEvents[] = {Event::create_pipeline, Event::init_pipeline, Event::bind_pipeline,
                                   Event::destroy_pipeline, Event::dispatch};

using vantor::wine_tests::ModuleOf;

// A handler as the same function of either copy: its event and its offset in its module.
using Function = std::pair<uint32_t, uintptr_t>;

// The handlers the host holds, by function, with the modules that registered each.
std::map<Function, std::vector<HMODULE>> HeldHandlers(const TestHost& host) {
  std::map<Function, std::vector<HMODULE>> held;
  for (const auto& h : host.handlers()) {
    const HMODULE module = ModuleOf(h.handler);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(h.handler) - reinterpret_cast<uintptr_t>(module);
    held[{h.event, offset}].push_back(module);
  }
  return held;
}

std::set<Function> FunctionsOf(const std::map<Function, std::vector<HMODULE>>& held) {
  std::set<Function> functions;
  for (const auto& [function, modules] : held) functions.insert(function);
  return functions;
}

// One frame of the game from nothing: a D3D12 device and command list, the
// tone-map layout and the pipelines of the seven replaced shaders and one
// other, each dispatched once, a present; then everything destroyed again.
// Returns the tone-map layout's parameter count as the device holds it and the
// add-on's pushes before each replaced shader's dispatch.
struct FrameSeen {
  size_t layout_params = 0;
  std::vector<size_t> pushes;  // per replaced shader
  std::vector<size_t> made;    // per replaced shader: pipelines the device got for its creation
  size_t other_pushes = 0;
};

FrameSeen RecordFrame(TestHost& host) {
  FrameSeen seen;
  FakeDevice device(host::device_api::d3d12);
  FakeCommandList list(device);
  vantor::testhost::FakeCommandQueue queue(device);
  vantor::testhost::FakeSwapchain swapchain(device, 2, host::resource_desc{});
  swapchain.SetNative(0);  // no DXGI behind it: the display peak stays unknown
  host::Device* d = &device;
  host::CommandList* c = &list;
  host::Swapchain* s = &swapchain;
  Fire<Event::init_device>(host, d);
  Fire<Event::init_command_list>(host, c);
  Fire<Event::init_swapchain>(host, s, false);
  const host::pipeline_layout layout =
      vantor::testhost::GameCreatePipelineLayout(host, device, vantor::wine_tests::ToneMapLayoutParams());
  seen.layout_params = device.FindPipelineLayout(layout)->params.size();

  auto dispatch = [&](uint32_t hash) {
    const std::vector<uint8_t> code = vantor::testhost::ShaderCodeWithCrc(hash);
    host::shader_desc desc;
    desc.code = code.data();
    desc.code_size = code.size();
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    const size_t before = device.LivePipelines().size();
    const host::pipeline pipeline = vantor::testhost::GameCreatePipeline(host, device, layout, {subobject});
    seen.made.push_back(device.LivePipelines().size() - before);
    list.ClearCommands();
    GameCommand<Event::bind_pipeline>(host, list, host::pipeline_stage::compute_shader, pipeline);
    GameCommand<Event::dispatch>(host, list, 8u, 8u, 1u);
    size_t pushes = 0;
    for (size_t i = 0; i < list.Commands().size(); ++i) {
      if (list.OriginOf(i) == Origin::addon &&
          std::holds_alternative<vantor::testhost::cmd::PushConstants>(list.Commands()[i])) {
        ++pushes;
      }
    }
    vantor::testhost::GameDestroyPipeline(host, device, pipeline);
    return pushes;
  };
  for (uint32_t hash : kReplaced) seen.pushes.push_back(dispatch(hash));
  seen.other_pushes = dispatch(kOther);

  host::CommandQueue* q = &queue;
  Fire<Event::present>(host, q, s, static_cast<const host::rect*>(nullptr), static_cast<const host::rect*>(nullptr),
                       0u, static_cast<const host::rect*>(nullptr));
  vantor::testhost::GameDestroyPipelineLayout(host, device, layout);
  Fire<Event::destroy_swapchain>(host, s, false);
  Fire<Event::destroy_command_list>(host, c);
  Fire<Event::destroy_device>(host, d);
  return seen;
}

uint64_t Seed() {
  if (const char* text = std::getenv("VANTOR_TWO_COPY_SEED"); text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  return (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
}

TEST(WineTwoCopies, RandomLoadAndUnloadOrdersKeepOneSetOfHandlers) {
  const uint64_t seed = Seed();
  std::printf("two copies: seed %llu (VANTOR_TWO_COPY_SEED=%llu runs this order again)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);

  TestHost host;
  vantor::wine_tests::AddonCopies copies("order");
  constexpr const char* kNames[2] = {"A", "B"};
  std::vector<int> load_order;  // the loaded copies, earliest first
  std::set<Function> one_copy;  // the functions the host holds for one copy
  std::set<Function> per_copy;  // those each copy registers for itself (held twice with both)
  bool have_one = false, have_both = false;
  std::string steps;

  auto check = [&](const std::string& where) {
    SCOPED_TRACE(where);
    const auto held = HeldHandlers(host);
    EXPECT_EQ(host.registrations().size(), load_order.size());
    EXPECT_EQ(host.overlays().size(), load_order.size());
    if (load_order.empty()) {
      EXPECT_TRUE(host.handlers().empty());
    } else if (load_order.size() == 1) {
      const HMODULE only = copies.Module(load_order[0]);
      for (const auto& [function, modules] : held) {
        EXPECT_EQ(modules, std::vector<HMODULE>{only}) << "event " << function.first;
      }
      if (!have_one) {
        one_copy = FunctionsOf(held);
        have_one = true;
        EXPECT_FALSE(one_copy.empty());
      }
      EXPECT_EQ(FunctionsOf(held), one_copy);
    } else {
      // The family's handlers once, all of one copy's (the leader's); each
      // copy's own once per copy. The leader is the copy that joined first,
      // unless the other one came back at the address it had before: its
      // participant is found again with its old rank.
      const HMODULE first = copies.Module(load_order[0]);
      const HMODULE second = copies.Module(load_order[1]);
      HMODULE leader = nullptr;
      std::set<Function> twice;
      for (const auto& [function, modules] : held) {
        if (modules.size() == 1) {
          if (leader == nullptr) leader = modules[0];
          EXPECT_TRUE(modules[0] == first || modules[0] == second) << "event " << function.first;
          EXPECT_EQ(modules[0], leader) << "event " << function.first << ": the family's handlers of two copies";
        } else {
          ASSERT_EQ(modules.size(), 2u) << "event " << function.first;
          EXPECT_TRUE((modules[0] == first && modules[1] == second) || (modules[0] == second && modules[1] == first))
              << "event " << function.first << ": one copy's handler twice";
          twice.insert(function);
        }
      }
      if (have_one) {
        EXPECT_EQ(FunctionsOf(held), one_copy);
      }
      for (Event event : kFamilyEvents) {
        for (const Function& function : twice) {
          EXPECT_NE(function.first, static_cast<uint32_t>(event)) << "a family handler held by both copies";
        }
      }
      if (!have_both) {
        per_copy = twice;
        have_both = true;
        EXPECT_LT(per_copy.size(), held.size()) << "no handler of the family is shared";
      }
      EXPECT_EQ(twice, per_copy);
    }
    // A frame: one slot while any copy is loaded, one push per loaded copy
    // before each matched dispatch, nothing of the add-on with none.
    const FrameSeen frame = RecordFrame(host);
    const bool loaded = !load_order.empty();
    EXPECT_EQ(frame.layout_params, loaded ? 7u : 6u);
    for (size_t i = 0; i < frame.pushes.size(); ++i) {
      EXPECT_EQ(frame.pushes[i], kBuiltWithPrograms ? load_order.size() : 0u) << "shader " << std::hex << kReplaced[i];
      // A builder's replacement is made while its pipeline is created, not
      // at its first dispatch (the composites are replaced in place).
      EXPECT_EQ(frame.made[i], loaded && kBuiltWithPrograms && i < kBuilders ? 2u : 1u)
          << "shader " << std::hex << kReplaced[i];
    }
    EXPECT_EQ(frame.other_pushes, 0u);
  };

  auto toggle = [&](int index) {
    const char* name = kNames[index];
    const auto position = std::find(load_order.begin(), load_order.end(), index);
    if (position == load_order.end()) {
      ASSERT_TRUE(copies.Load(index)) << "LoadLibrary " << name << ": " << ::GetLastError();
      load_order.push_back(index);
      steps += std::string(steps.empty() ? "" : ", ") + "load " + name;
    } else {
      ASSERT_TRUE(copies.Unload(index)) << name;
      load_order.erase(position);
      steps += std::string(steps.empty() ? "" : ", ") + "unload " + name;
    }
    std::printf("two copies: %s\n", steps.c_str());
    std::fflush(stdout);
    check(steps);
  };

  check("before any load");
  constexpr int kSteps = 14;
  for (int step = 0; step < kSteps && !HasFatalFailure(); ++step) toggle(static_cast<int>(random() % 2));
  // The rest go in a random order too.
  while (!load_order.empty() && !HasFatalFailure()) {
    toggle(load_order[static_cast<size_t>(random() % load_order.size())]);
  }
  EXPECT_TRUE(have_one);
  EXPECT_TRUE(host.handlers().empty());
  EXPECT_TRUE(host.registrations().empty());
}

// A game keeps its objects for the whole session: one device, its command
// list, queue and swap chain, and the layouts and pipelines it made at any
// time. Here the copies come and go around such a world, made while both are
// loaded or while one is and the other joins later. Before every step a new
// generation of objects is made (the tone-map layout, the pipelines of the
// seven replaced shaders and one other); after it, every generation is
// dispatched on the list recorded since the world was made, and a present
// ends the frame. A copy's dispatch callbacks reach the pipelines initialised
// while it is loaded (a registration does not reach a pipeline until it is
// initialised again), and its device set-up the devices initialised while it
// is loaded; so in every order one copy that was there when the world was
// made stays until the others have gone. Then each generation's matched
// dispatches get one push per loaded copy that was there when it was made,
// a builder's dispatch runs its replacement, a composite's pipeline carries
// the replaced program, the other shader gets nothing, and a layout made now
// gets the slot.
struct Generation {
  host::pipeline_layout layout;
  std::vector<host::pipeline> pipelines;  // kReplaced in order, then kOther
  size_t loaded = 0;                      // copies loaded when it was made
  uint64_t made_at = 0;                   // the step clock when it was made
};

// The step clock when each copy was loaded (0: not loaded).
using LoadedSince = std::array<uint64_t, 2>;

size_t LoadedBefore(const LoadedSince& since, uint64_t when) {
  return size_t{since[0] != 0 && since[0] < when} + size_t{since[1] != 0 && since[1] < when};
}

struct World {
  FakeDevice device{host::device_api::d3d12};
  FakeCommandList list{device};
  vantor::testhost::FakeCommandQueue queue{device};
  vantor::testhost::FakeSwapchain swapchain{device, 2, host::resource_desc{}};
  std::vector<Generation> generations;

  explicit World(TestHost& host) {
    swapchain.SetNative(0);
    host::Device* d = &device;
    host::CommandList* c = &list;
    host::Swapchain* s = &swapchain;
    Fire<Event::init_device>(host, d);
    Fire<Event::init_command_list>(host, c);
    Fire<Event::init_swapchain>(host, s, false);
  }

  void End(TestHost& host) {
    for (const Generation& g : generations) {
      for (host::pipeline pipeline : g.pipelines) vantor::testhost::GameDestroyPipeline(host, device, pipeline);
      vantor::testhost::GameDestroyPipelineLayout(host, device, g.layout);
    }
    host::Device* d = &device;
    host::CommandList* c = &list;
    host::Swapchain* s = &swapchain;
    Fire<Event::destroy_swapchain>(host, s, false);
    Fire<Event::destroy_command_list>(host, c);
    Fire<Event::destroy_device>(host, d);
  }
};

void MakeGeneration(TestHost& host, World& world, size_t loaded, uint64_t now) {
  SCOPED_TRACE("generation " + std::to_string(world.generations.size()));
  Generation g;
  g.loaded = loaded;
  g.made_at = now;
  g.layout = vantor::testhost::GameCreatePipelineLayout(host, world.device, vantor::wine_tests::ToneMapLayoutParams());
  ASSERT_TRUE(g.layout);
  EXPECT_EQ(world.device.FindPipelineLayout(g.layout)->params.size(), loaded > 0 ? 7u : 6u);
  std::vector<uint32_t> hashes(std::begin(kReplaced), std::end(kReplaced));
  hashes.push_back(kOther);
  for (size_t i = 0; i < hashes.size(); ++i) {
    const std::vector<uint8_t> code = vantor::testhost::ShaderCodeWithCrc(hashes[i]);
    host::shader_desc desc;
    desc.code = code.data();
    desc.code_size = code.size();
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    const size_t before = world.device.LivePipelines().size();
    const host::pipeline pipeline = vantor::testhost::GameCreatePipeline(host, world.device, g.layout, {subobject});
    ASSERT_TRUE(pipeline);
    const bool builder = i < kBuilders;
    EXPECT_EQ(world.device.LivePipelines().size() - before, loaded > 0 && kBuiltWithPrograms && builder ? 2u : 1u)
        << "shader " << std::hex << hashes[i];
    g.pipelines.push_back(pipeline);
  }
  world.generations.push_back(std::move(g));
}

// Dispatches every generation's pipelines on the world's list and presents.
void CheckGenerations(TestHost& host, World& world, const LoadedSince& since) {
  FakeCommandList& list = world.list;
  for (size_t gi = 0; gi < world.generations.size(); ++gi) {
    const Generation& g = world.generations[gi];
    for (size_t i = 0; i < g.pipelines.size(); ++i) {
      const bool replaced = i < std::size(kReplaced);
      const uint32_t hash = replaced ? kReplaced[i] : kOther;
      SCOPED_TRACE("generation " + std::to_string(gi) + " (made with " + std::to_string(g.loaded) +
                   " loaded), shader " + std::to_string(hash));
      list.ClearCommands();
      GameCommand<Event::bind_pipeline>(host, list, host::pipeline_stage::compute_shader, g.pipelines[i]);
      GameCommand<Event::dispatch>(host, list, 8u, 8u, 1u);
      size_t pushes = 0;
      bool other_bound = false;  // the add-on bound a pipeline other than the game's
      for (size_t c = 0; c < list.Commands().size(); ++c) {
        if (list.OriginOf(c) != Origin::addon) continue;
        const auto& command = list.Commands()[c];
        if (std::holds_alternative<vantor::testhost::cmd::PushConstants>(command)) ++pushes;
        if (const auto* bind = std::get_if<vantor::testhost::cmd::BindPipeline>(&command);
            bind != nullptr && bind->pipeline != g.pipelines[i]) {
          other_bound = true;
        }
      }
      const size_t serving = LoadedBefore(since, g.made_at);
      const bool active = replaced && serving > 0 && kBuiltWithPrograms;
      EXPECT_EQ(pushes, active ? serving : 0u);
      const bool builder = i < kBuilders;
      EXPECT_EQ(other_bound, active && builder) << "the builder's replacement pipeline bound";
      if (replaced && !builder && g.loaded > 0 && kBuiltWithPrograms) {
        const auto* fake = world.device.FindPipeline(g.pipelines[i]);
        ASSERT_NE(fake, nullptr);
        const auto* shader = fake->Shader(host::pipeline_subobject_type::compute_shader);
        ASSERT_NE(shader, nullptr);
        EXPECT_NE(vantor::testhost::Crc32(shader->code), hash) << "the composite runs the game's program";
      }
    }
  }
  host::CommandQueue* q = &world.queue;
  host::Swapchain* s = &world.swapchain;
  Fire<Event::present>(host, q, s, static_cast<const host::rect*>(nullptr), static_cast<const host::rect*>(nullptr),
                       0u, static_cast<const host::rect*>(nullptr));
}

TEST(WineTwoCopies, ObjectsMadeBeforeEachStepServeAfterIt) {
  // "A+" loads copy A, "B-" unloads copy B, "w" makes the world.
  const std::vector<std::vector<std::string>> orders = {
      {"A+", "B+", "w", "A-", "A+", "A-", "B-"},  // the leader leaves first, comes back, leaves again
      {"A+", "B+", "w", "B-", "B+", "B-", "A-"},  // the other copy leaves first
      {"A+", "w", "B+", "B-", "A-"},              // B joins a world A made and leaves it
  };
  for (const auto& order : orders) {
    std::string steps;
    for (const std::string& step : order) steps += (steps.empty() ? "" : " ") + step;
    SCOPED_TRACE(steps);
    std::printf("two copies, a world that lives on: %s\n", steps.c_str());
    std::fflush(stdout);

    TestHost host;
    vantor::wine_tests::AddonCopies copies("world");
    LoadedSince since{};
    uint64_t clock = 0;
    std::unique_ptr<World> world;
    auto loaded = [&] { return size_t{since[0] != 0} + size_t{since[1] != 0}; };
    std::string done;
    for (const std::string& step : order) {
      if (world) MakeGeneration(host, *world, loaded(), ++clock);
      done += (done.empty() ? "" : " ") + step;
      SCOPED_TRACE("after " + done);
      if (step == "w") {
        world = std::make_unique<World>(host);
        MakeGeneration(host, *world, loaded(), ++clock);
      } else {
        const int copy = step[0] - 'A';
        if (step[1] == '+') {
          ASSERT_TRUE(copies.Load(copy)) << "LoadLibrary: " << ::GetLastError();
          since[copy] = ++clock;
        } else {
          ASSERT_TRUE(copies.Unload(copy));
          since[copy] = 0;
        }
      }
      if (world) {
        CheckGenerations(host, *world, since);
        if (loaded() == 0) {
          world->End(host);
          world.reset();
        }
      }
      if (HasFatalFailure()) break;
    }
    for (int i = 0; i < 2; ++i) {
      if (copies.Module(i) != nullptr) copies.Unload(i);
    }
    EXPECT_TRUE(host.handlers().empty());
    if (HasFatalFailure()) break;
  }
}

}  // namespace
