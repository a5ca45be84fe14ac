// Layout injection for every API and option set: the game creates one layout
// of fuzzed parameters through the test host, and then
//   - the game's own parameter array and range lists are never written;
//   - a refusal hands back the game's count and array unchanged;
//   - a changed list keeps every game parameter, in order, with only the
//     added ones in between, and (D3D12) stays within the root budget of 64
//     values as the layout-injection rules count it;
//   - the recorded index and register name the added constants parameter
//     (or the separate / cloned layout's), never one of the game's own;
//   - destroying the layout and the device leaves nothing pending.
//
// No view bindings: the replacement table of this game has none.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "binding/host_binding.hpp"
#include "host/host.hpp"
#include "mods/shader/module_state.hpp"
#include "mods/shader/shader.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/testhost.hpp"
#include "utils/pipeline_layout/pipeline_layout.hpp"
#include "require.hpp"

namespace {

namespace host = vantor::host;
namespace shader = vantor::mods::shader;
using host::descriptor_type;
using host::device_api;
using host::Event;
using host::pipeline_layout_param;
using host::pipeline_layout_param_type;
using host::shader_stage;

// The fuzz input picks an index into this table, so an API added here is exercised without further
// change; the checks that name d3d12 or vulkan apply to those two alone.
constexpr device_api kApis[] = {device_api::d3d9,   device_api::d3d10,  device_api::d3d11,
                                device_api::d3d12,  device_api::opengl, device_api::vulkan};
constexpr descriptor_type kTypes[] = {
    descriptor_type::sampler,
    descriptor_type::sampler_with_resource_view,
    descriptor_type::texture_shader_resource_view,
    descriptor_type::texture_unordered_access_view,
    descriptor_type::buffer_shader_resource_view,
    descriptor_type::buffer_unordered_access_view,
    descriptor_type::constant_buffer,
    descriptor_type::shader_storage_buffer,
    descriptor_type::acceleration_structure,
};
// Static samplers: a range carries one per descriptor.
const host::sampler_desc kSamplers[8] = {};

// Small numbers mostly, so that registers, budgets and offsets collide often.
uint32_t SmallNumber(FuzzedDataProvider& in, uint32_t max) {
  // Selectors 2 to 6 share the bounded case, so five of the eight stay within max. Selector 7
  // ignores max and takes a full 32-bit value, so no caller may rely on the bound. Once the input
  // has run out, the provider returns the low end of a range, which makes this 0.
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 7:
      return in.ConsumeIntegral<uint32_t>();
    default:
      return in.ConsumeIntegralInRange<uint32_t>(0, max);
  }
}
uint32_t Space(FuzzedDataProvider& in) {
  // Game registers and the injection space both draw from these three values, which makes a shared
  // space likely.
  const uint32_t picks[] = {0, 50, 1};
  return picks[in.ConsumeIntegralInRange<int>(0, 2)];
}
shader_stage Stages(FuzzedDataProvider& in) {
  // The mask keeps the low 14 bits, so the cast can give stage combinations that have no name of
  // their own.
  return in.ConsumeBool() ? shader_stage::all : static_cast<shader_stage>(in.ConsumeIntegral<uint16_t>() & 0x3fff);
}

// The game's parameters with the range lists they point into.
struct GameLayout {
  std::vector<pipeline_layout_param> params;
  // Indexed like params: the list at i backs parameter i, which holds a raw pointer into it.
  // Growing an inner list after its parameter was built would leave that pointer dangling, and a
  // copy of the struct would still point into the original's lists.
  std::vector<std::vector<host::descriptor_range>> ranges;
  std::vector<std::vector<host::descriptor_range_with_static_samplers>> sampler_ranges;
};

GameLayout MakeGameLayout(FuzzedDataProvider& in) {
  GameLayout game;
  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 9);
  // Both outer vectors get an entry for each parameter, used or not, so that ranges[i] and
  // sampler_ranges[i] are valid in every case below.
  game.ranges.resize(count);
  game.sampler_ranges.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const auto type = static_cast<pipeline_layout_param_type>(in.ConsumeIntegralInRange<uint32_t>(0, 5));
    auto range = [&] {
      host::descriptor_range r;
      r.binding = SmallNumber(in, 8);
      r.dx_register_index = SmallNumber(in, 20);
      r.dx_register_space = Space(in);
      r.count = in.ConsumeBool() ? host::kUnboundedDescriptorCount : SmallNumber(in, 4);
      r.visibility = Stages(in);
      r.array_size = SmallNumber(in, 2);
      r.type = kTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)];
      return r;
    };
    // Drawn before the switch for every type, so the two cases that ignore it still use up input
    // for it.
    const size_t lists = in.ConsumeIntegralInRange<size_t>(0, 3);
    switch (type) {
      case pipeline_layout_param_type::push_constants:
        // Brace initialisation evaluates its arguments from left to right, so the fields take
        // their input in a fixed order. With a parenthesised call the order would be up to the
        // compiler, and a saved input could build another layout.
        game.params.emplace_back(host::constant_range{SmallNumber(in, 64), SmallNumber(in, 20), Space(in),
                                                      SmallNumber(in, 70), Stages(in)});
        break;
      case pipeline_layout_param_type::push_descriptors:
        game.params.emplace_back(range());
        break;
      case pipeline_layout_param_type::descriptor_table:
      case pipeline_layout_param_type::push_descriptors_with_ranges:
        // The list must be complete before its data pointer is taken on the next line, since
        // push_back may move the elements.
        for (size_t r = 0; r < lists; ++r) game.ranges[i].push_back(range());
        game.params.emplace_back(type, static_cast<uint32_t>(lists), game.ranges[i].empty() ? nullptr
                                                                                           : game.ranges[i].data());
        break;
      default:
        for (size_t r = 0; r < lists; ++r) {
          const host::descriptor_range plain = range();
          host::descriptor_range_with_static_samplers s;
          // Copies the plain range over the front of the larger struct, which relies on both types
          // starting with the same layout. The sampler pointer is set afterwards.
          std::memcpy(&s, &plain, sizeof(plain));
          // A pointer is handed out only for counts 1 to 8, because kSamplers has eight entries
          // and a reader may take one per descriptor. A count of 0 or 9 gets null, and the short
          // circuit then leaves the bool unread.
          s.static_samplers = s.count >= 1 && s.count <= std::size(kSamplers) && in.ConsumeBool() ? kSamplers : nullptr;
          game.sampler_ranges[i].push_back(s);
        }
        game.params.emplace_back(type, static_cast<uint32_t>(lists),
                                 game.sampler_ranges[i].empty() ? nullptr : game.sampler_ranges[i].data());
        break;
    }
  }
  // Returning by move or in place keeps the vectors' heap buffers, so the pointers inside params
  // stay valid for the caller.
  return game;
}

// Bytes of everything the game handed over, to see that nobody wrote them.
std::vector<uint8_t> Bytes(const GameLayout& game) {
  std::vector<uint8_t> bytes;
  auto add = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  // Parameters go in as raw bytes, pointers included, so redirecting a parameter to another list
  // shows up just like a changed number. The snapshots compare equal only when taken from the same
  // GameLayout object.
  add(game.params.data(), game.params.size() * sizeof(pipeline_layout_param));
  for (const auto& list : game.ranges) add(list.data(), list.size() * sizeof(host::descriptor_range));
  for (const auto& list : game.sampler_ranges)
    add(list.data(), list.size() * sizeof(host::descriptor_range_with_static_samplers));
  return bytes;
}

bool IsRootDescriptorType(descriptor_type type) {
  // These are the types that RootCost charges 2 for when they stand alone at binding 0; any other
  // type falls back to the price of a table.
  return type == descriptor_type::buffer_shader_resource_view ||
         type == descriptor_type::buffer_unordered_access_view || type == descriptor_type::constant_buffer ||
         type == descriptor_type::acceleration_structure;
}

// D3D12 root cost of one parameter as layout injection counts it.
uint32_t RootCost(const pipeline_layout_param& p) {
  switch (p.type) {
    case pipeline_layout_param_type::push_constants:
      // One root value per 32-bit constant, so a count of 19 costs 19 of the 64.
      return p.push_constants.count;
    case pipeline_layout_param_type::descriptor_table:
      // Only the first range decides: a table whose first range has count 0 is free here, even if
      // later ranges are not empty.
      return p.descriptor_table.count > 0 && p.descriptor_table.ranges[0].count != 0 ? 1 : 0;
    case pipeline_layout_param_type::push_descriptors: {
      const auto& r = p.push_descriptors;
      if (r.count == 0) return 0;
      // A single constant_buffer at binding 0 costs 2 as a root descriptor. The same buffer at
      // binding 3, or with count 2, costs 1 as a table.
      return r.count == 1 && r.binding == 0 && IsRootDescriptorType(r.type) ? 2 : 1;
    }
    case pipeline_layout_param_type::descriptor_table_with_static_samplers:
    case pipeline_layout_param_type::push_descriptors_with_static_samplers: {
      const auto& list = p.descriptor_table_with_static_samplers;
      const bool push = p.type == pipeline_layout_param_type::push_descriptors_with_static_samplers;
      // This test has to precede the root descriptor test below: a push list whose first range
      // carries static samplers is free whatever its type and count.
      if (push && list.count > 0 && list.ranges[0].static_samplers != nullptr) return 0;
      if (push && list.count == 1 && list.ranges[0].count == 1 && list.ranges[0].binding == 0 &&
          IsRootDescriptorType(list.ranges[0].type))
        return 2;
      if (!push && (list.count == 0 || list.ranges[0].count == 0)) return 0;
      // One range that needs a heap slot makes the whole list cost 1. Two sampler ranges with
      // static samplers cost 0; add a constant_buffer range of count 1 and the total is 1, not 2.
      for (uint32_t i = 0; i < list.count; ++i) {
        const auto& r = list.ranges[i];
        if (r.count != 0 && (r.type != descriptor_type::sampler || r.static_samplers == nullptr)) return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

bool SameParam(const pipeline_layout_param& a, const pipeline_layout_param& b) {
  // A bytewise match covers the range pointer too, so a parameter that points to an equal copy of
  // the game's list does not count as the same.
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Vulkan extends the game's constant ranges over the block: only their count
// may change, and only upwards.
bool ExtendedParam(const pipeline_layout_param& game, const pipeline_layout_param& now) {
  if (game.type != pipeline_layout_param_type::push_constants || now.type != game.type) return false;
  // An equal count passes as well. Growing a range from 16 to 35 constants is accepted, while the
  // same growth with a moved offset, register, space or visibility is not.
  return game.push_constants.offset == now.push_constants.offset &&
         game.push_constants.dx_register_index == now.push_constants.dx_register_index &&
         game.push_constants.dx_register_space == now.push_constants.dx_register_space &&
         game.push_constants.visibility == now.push_constants.visibility &&
         now.push_constants.count >= game.push_constants.count;
}

void Dump(const char* what, const pipeline_layout_param* params, size_t count) {
  // Silent unless the environment variable is set, so normal fuzzing is not slowed by printing.
  if (std::getenv("VANTOR_FUZZ_VERBOSE") == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    const auto& p = params[i];
    std::fprintf(stderr, "%s[%zu] type %u", what, i, static_cast<unsigned>(p.type));
    if (p.type == pipeline_layout_param_type::push_constants)
      std::fprintf(stderr, " offset %u b%u space %u count %u stages 0x%x", p.push_constants.offset,
                   p.push_constants.dx_register_index, p.push_constants.dx_register_space, p.push_constants.count,
                   static_cast<unsigned>(p.push_constants.visibility));
    else if (p.type == pipeline_layout_param_type::push_descriptors)
      std::fprintf(stderr, " b%u space %u count %u type %u", p.push_descriptors.dx_register_index,
                   p.push_descriptors.dx_register_space, p.push_descriptors.count,
                   static_cast<unsigned>(p.push_descriptors.type));
    else
      std::fprintf(stderr, " ranges %u at %p", p.descriptor_table.count,
                   static_cast<const void*>(p.descriptor_table.ranges));
    std::fprintf(stderr, "\n");
  }
}

// Describes the new list by half-open range: the added parameters are at up to, but not including,
// at + added. The default value means nothing was added, which is what remains after a refusal.
struct Inserted {
  size_t at = 0;     // first added parameter
  size_t added = 0;  // how many
  // Indices into the new list, not the game's, so they compare directly with the recorded
  // injection index.
  std::vector<size_t> extended;  // Vulkan: game ranges extended over the block
};

// The game's parameters must all be there, in order, around one block of
// added ones; on Vulkan some constant ranges may be extended, nothing else.
Inserted CheckGameParamsKept(device_api api, const GameLayout& game, const pipeline_layout_param* now,
                             uint32_t now_count) {
  const size_t old_count = game.params.size();
  Dump("game", game.params.data(), old_count);
  Dump("now", now, now_count);
  // Must hold before the subtraction below, which is unsigned and would wrap for a shorter list.
  Require(now_count >= old_count);
  Inserted inserted;
  inserted.added = now_count - old_count;
  auto same = [&](size_t i, size_t j) {
    if (SameParam(game.params[i], now[j])) return true;
    return api == device_api::vulkan && ExtendedParam(game.params[i], now[j]);
  };
  // The insertion point: the first place from which the rest matches shifted.
  bool found = false;
  // Game parameters before at must match in place, those from at on must match shifted by added.
  // With game A B and new list A X B, added is 1: at 0 compares A with X and fails, at 1 matches A
  // with A and B with the third entry. Reaching old_count covers a block appended at the end, and
  // an empty game list matches at 0.
  for (size_t at = 0; at <= old_count && !found; ++at) {
    bool ok = true;
    for (size_t i = 0; i < old_count && ok; ++i) ok = same(i, i < at ? i : i + inserted.added);
    if (ok) {
      inserted.at = at;
      found = true;
    }
  }
  Require(found);
  for (size_t i = 0; i < old_count; ++i) {
    const size_t j = i < inserted.at ? i : i + inserted.added;
    // Matching may have accepted an extended range, so the strict comparison runs again to pick
    // those out. For APIs other than Vulkan the list stays empty, because same() allowed exact
    // matches only.
    if (!SameParam(game.params[i], now[j])) inserted.extended.push_back(j);
  }
  return inserted;
}

}  // namespace

// Plays one layout's life in order: reset the global state, set options, register handlers, start
// the device, create and init the layout, destroy both, then unregister. The options must be in
// place before registration, since cloning decides which handlers are hooked up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Static because the shader state keeps a bare pointer to it; its 80 floats match the largest
  // injection count drawn below.
  static std::array<float, 80> block{};

  vantor::testhost::TestHost test_host;
  // Binding and shader state are global and outlive one call, so without these resets an input's
  // result could depend on the inputs run before it.
  vantor::binding::ResetForTesting();
  shader::ResetForTesting();
  shader::Options& o = shader::GetOptions();
  const device_api api = kApis[in.ConsumeIntegralInRange<size_t>(0, std::size(kApis) - 1)];
  o.clone_pipeline_layouts = in.ConsumeBool();
  o.allow_existing_push_constants = in.ConsumeBool();
  o.allow_truncated_injection = in.ConsumeBool();
  o.d3d12_constant_buffer_injection = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  // A negative value leaves the register unpinned, and the register check further down applies
  // only from 0 up. The range 0 to 20 is the one the game's registers mostly use.
  o.injection_register_index = in.ConsumeBool() ? -1 : static_cast<int32_t>(in.ConsumeIntegralInRange<int>(0, 20));
  o.injection_register_space = Space(in);
  const uint32_t alignments[] = {0, 1, 4, 16};
  o.vulkan_push_constant_alignment = alignments[in.ConsumeIntegralInRange<int>(0, 3)];
  o.vulkan_injection_stages =
      in.ConsumeBool() ? shader_stage::pixel | shader_stage::compute : Stages(in);
  // Counts above 64 cannot fit the D3D12 budget whole, so they exercise the refusal and truncation
  // paths.
  const uint32_t injection_count = in.ConsumeBool() ? 19u : in.ConsumeIntegralInRange<uint32_t>(1, 80);
  if (std::getenv("VANTOR_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "api 0x%x clone %d existing %d truncated %d cbv %d register %d space %u align %u stages 0x%x count %u\n",
                 static_cast<unsigned>(api), o.clone_pipeline_layouts, o.allow_existing_push_constants,
                 o.allow_truncated_injection, o.d3d12_constant_buffer_injection, o.injection_register_index,
                 o.injection_register_space, o.vulkan_push_constant_alignment,
                 static_cast<unsigned>(o.vulkan_injection_stages), injection_count);
  shader::detail::State().injection_data = block.data();
  shader::detail::State().injection_count = injection_count;
  vantor::utils::pipeline_layout::Attach(1);

  using vantor::binding::RegisterEvent;
  using vantor::binding::UnregisterEvent;
  RegisterEvent<Event::init_device>(&shader::OnInitDevice);
  RegisterEvent<Event::destroy_device>(&shader::OnDestroyDevice);
  // When cloning, the game's create call must go through untouched, so no handler is hooked up
  // that could rewrite it; the check on changed below depends on this.
  if (!o.clone_pipeline_layouts)
    RegisterEvent<Event::create_pipeline_layout>(&shader::OnCreatePipelineLayout);
  RegisterEvent<Event::init_pipeline_layout>(&shader::OnInitPipelineLayout);
  RegisterEvent<Event::destroy_pipeline_layout>(&shader::OnDestroyPipelineLayout);

  {
    // The inner scope ends the fake device's life before the pending count is checked.
    vantor::testhost::FakeDevice device(api);
    host::Device* d = &device;
    vantor::testhost::Fire<Event::init_device>(test_host, d);

    const GameLayout game = MakeGameLayout(in);
    // Taken before the event fires, as the handlers get a writable pointer to the game's own
    // array.
    const std::vector<uint8_t> before = Bytes(game);
    uint32_t count = static_cast<uint32_t>(game.params.size());
    auto* params = const_cast<pipeline_layout_param*>(game.params.data());
    // Both count and params may come back replaced, so from here on they describe the layout to be
    // created and game remains the reference.
    const bool changed = vantor::testhost::Fire<Event::create_pipeline_layout>(test_host, d, count, params);
    Require(Bytes(game) == before);

    Inserted inserted;
    if (!changed) {
      // Compares the pointer itself, so handing back an equal copy of the array would fail too.
      Require(count == game.params.size() && params == game.params.data());
    } else {
      Require(!o.clone_pipeline_layouts && count != 0);
      inserted = CheckGameParamsKept(api, game, params, count);
      if (api == device_api::d3d12) {
        uint32_t cost = 0;
        // Sums the whole list, the game's own parameters included, since the budget belongs to the
        // root signature and not to the added block.
        for (uint32_t i = 0; i < count; ++i) cost += RootCost(params[i]);
        Require(cost <= 64);
      }
      for (size_t i = inserted.at; i < inserted.at + inserted.added; ++i) {
        if (params[i].type != pipeline_layout_param_type::push_constants) continue;
        // Truncation may shorten the block but never to nothing: with 19 requested, anything from
        // 1 to 19 passes.
        Require(params[i].push_constants.count >= 1 && params[i].push_constants.count <= injection_count);
        if (api == device_api::d3d12 && o.injection_register_index >= 0)
          Require(params[i].push_constants.dx_register_index == uint32_t(o.injection_register_index));
      }
    }

    host::pipeline_layout layout{};
    // A refused creation skips the init and destroy events, as no layout exists to report.
    if (device.create_pipeline_layout(count, params, &layout)) {
      vantor::testhost::Fire<Event::init_pipeline_layout>(test_host, d, count, static_cast<const pipeline_layout_param*>(params), layout);
      const auto* record = vantor::utils::pipeline_layout::GetPipelineLayout(layout);
      // Only these two APIs take the constants inside the game's own layout; the others, and any
      // cloning run, must record a different layout.
      const bool in_place = (api == device_api::d3d12 || api == device_api::vulkan) && !o.clone_pipeline_layouts;
      if (record != nullptr && record->injection_index >= 0) {
        const auto* injection = device.FindPipelineLayout(record->injection_layout);
        Require(injection != nullptr);
        // Checked before the index is used below; the sign was already ruled out, so the cast
        // cannot turn a negative into a huge number.
        Require(static_cast<size_t>(record->injection_index) < injection->params.size());
        const auto& p = injection->params[record->injection_index];
        Require(p.type == pipeline_layout_param_type::push_constants);
        if (api == device_api::d3d12) Require(p.push_constants.dx_register_index == record->injection_register);
        if (in_place) {
          Require(record->injection_layout == layout && changed);
          const auto index = static_cast<size_t>(record->injection_index);
          // The index has two legal homes: the added block, or a game range that was extended on
          // Vulkan. Anything else would send the injected values into the game's own constants.
          Require((index >= inserted.at && index < inserted.at + inserted.added) ||
                  std::find(inserted.extended.begin(), inserted.extended.end(), index) != inserted.extended.end());
        } else {
          Require(record->injection_layout != layout);
        }
        if (api == device_api::d3d12) {
          uint32_t cost = 0;
          // Repeated on the recorded layout because the earlier sum covers only lists changed by
          // the create event, not a separate or cloned layout.
          for (const auto& q : injection->params) cost += RootCost(q);
          Require(cost <= 64);
        }
      } else if (in_place && changed && record != nullptr) {
        // A slot was added for the block: it must be found again.
        bool constants_added = !inserted.extended.empty();
        for (size_t i = inserted.at; i < inserted.at + inserted.added; ++i)
          constants_added = constants_added || params[i].type == pipeline_layout_param_type::push_constants;
        // Reached when no injection index was recorded: added parameters of other types are
        // accepted, but push constants or an extended range without a record are not.
        Require(!constants_added);
      }
      // Has to come before the destroy_device event, while the device that owns the layout is
      // still alive.
      vantor::testhost::GameDestroyPipelineLayout(test_host, device, layout);
    }
    vantor::testhost::Fire<Event::destroy_device>(test_host, d);
  }
  // Runs after both destroy steps, so an entry still counted here was left behind by the handlers.
  Require(shader::detail::PendingLayoutCountForTesting() == 0);

  // Takes back each handler by the same function pointer it was registered with, so the next input
  // can choose its own set.
  UnregisterEvent<Event::init_device>(&shader::OnInitDevice);
  UnregisterEvent<Event::destroy_device>(&shader::OnDestroyDevice);
  UnregisterEvent<Event::create_pipeline_layout>(&shader::OnCreatePipelineLayout);
  UnregisterEvent<Event::init_pipeline_layout>(&shader::OnInitPipelineLayout);
  UnregisterEvent<Event::destroy_pipeline_layout>(&shader::OnDestroyPipelineLayout);
  // Undoes the Attach(1) above; the shader reset that follows also ends the state's use of this
  // run's options.
  vantor::utils::pipeline_layout::Attach(0);
  shader::ResetForTesting();
  return 0;
}
