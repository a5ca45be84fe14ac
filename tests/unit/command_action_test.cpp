// utils::command_action in the test host: registrations and the events they
// want, the match tables built at pipeline initialisation, the call procedure
// (skip, after-work, clean-ups, re-issue) and the stages each command looks at.
#include "utils/command_action/command_action.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "binding/host_binding.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "utils/pipeline/pipeline.hpp"
#include "utils/state/state.hpp"

namespace vantor::utils::command_action {
namespace {

using host::Event;
using host::pipeline_subobject_type;
using testhost::FakeCommandList;
using testhost::FakeDevice;
using testhost::Fire;
using testhost::TestHost;
namespace cmd = testhost::cmd;

// A registered callback that answers as it is told and notes what happened.
struct Probe {
  // Goes into each line written to `events`, so a test can tell which probe ran and when.
  std::string name;
  // The flags are read at call time, so a test can change them between two commands without
  // registering the probe again.
  bool skip = false;
  bool reissue = false;
  bool after = false;
  bool cleanup = false;
};

// Every probe writes here in the order it is run. Tests compare the whole list, so a missing,
// repeated or misplaced call fails them.
std::vector<std::string> events;
std::vector<ActionContext> contexts;  // the context at each call

// `argument` is the pointer ProbeCallback stored in `result->argument`. Comparing it with the
// context's user data catches a context left over from another entry: the suffix then breaks the
// exact text a test expects.
void ProbeAfter(ActionContext* context, void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  // The after-work sees the context as it was at its call.
  events.push_back("after " + probe->name + (context->user_data == probe ? "" : " (wrong context)"));
}
// Checks its context the same way as ProbeAfter, which matters because clean-ups run after several
// entries have had their turn with a context.
void ProbeCleanup(ActionContext* context, void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  events.push_back("cleanup " + probe->name + (context->user_data == probe ? "" : " (wrong context)"));
}
// Stores a copy of the context rather than the pointer, so that tests can still read it after the
// command has returned.
void ProbeCallback(ActionContext* context, void* user_data, CommandActionResult* result) {
  auto* probe = static_cast<Probe*>(user_data);
  events.push_back("call " + probe->name);
  contexts.push_back(*context);
  result->skip = probe->skip;
  result->reissue = probe->reissue;
  result->argument = probe;
  // The two function pointers are set only on request; otherwise the result keeps what the utility
  // put there. A test thus chooses separately whether an entry has after-work and whether it has a
  // clean-up.
  if (probe->after) result->after = &ProbeAfter;
  if (probe->cleanup) result->cleanup = &ProbeCleanup;
}
// The same function serves all five kinds, so which commands reach a probe depends on the kind
// bits given to Register alone.
const ActionCallbacks kProbeCallbacks = {&ProbeCallback, &ProbeCallback, &ProbeCallback, &ProbeCallback,
                                         &ProbeCallback};

// Only the addresses of these two variables matter: they are the owner identities passed to
// Register and RemoveOwner.
int kOwnerA = 0;
int kOwnerB = 1;
const void* const kOwner = &kOwnerA;
const void* const kOtherOwner = &kOwnerB;

// The hashes must differ from each other and from 0, because a registration with hash 0 applies to
// any pipeline.
constexpr uint32_t kHash = 0x6c3e1a27;
constexpr uint32_t kOtherHash = 0x11223344;

// The fixture plays the game's part: it fires host events for pipelines, command lists and
// commands, and the utility under test reacts through the handlers it registered. Registration has
// to come before a pipeline is initialised for that pipeline to match.
class CommandAction : public ::testing::Test {
 protected:
  // `events` and `contexts` are globals that outlive a test, so they are emptied here along with
  // the binding.
  void SetUp() override {
    binding::ResetForTesting();
    events.clear();
    contexts.clear();
  }
  // The destroy events go out before the resets, while the handlers a test attached can still
  // react to them. It covers the lists in `lists_`; a test that builds its own command list has to
  // destroy it itself.
  void TearDown() override {
    for (FakeCommandList* c : lists_) Fire<Event::destroy_command_list>(host_, static_cast<host::CommandList*>(c));
    ResetForTesting();
    state::ResetForTesting();
    pipeline::ResetForTesting();
    binding::ResetForTesting();
  }

  // A pipeline of shaders with the given hashes, created and initialised.
  host::pipeline MakePipeline(std::vector<std::pair<pipeline_subobject_type, uint32_t>> shaders) {
    // Takes a fresh handle each time, so two pipelines made from the same shaders are still
    // separate pipelines with separate match tables.
    return InitPipeline(host::pipeline{testhost::NextHandle()}, std::move(shaders));
  }
  // Creates and initialises a pipeline under the given handle.
  host::pipeline InitPipeline(host::pipeline handle, std::vector<std::pair<pipeline_subobject_type, uint32_t>> shaders) {
    // A handle that is already in use can be passed again, which initialises that pipeline anew
    // without a destroy in between.
    std::vector<host::pipeline_subobject> subobjects;
    for (const auto& [type, hash] : shaders) {
      // The code is made so that its CRC equals the wanted hash, which lets a test pick a shader
      // by number.
      codes_.push_back(testhost::ShaderCodeWithCrc(hash));
      host::shader_desc desc;
      desc.code = codes_.back().data();
      desc.code_size = codes_.back().size();
      descs_.push_back(desc);
      // The subobject points at the stored description, which in turn points at the stored code,
      // so both must stay where they are for as long as the events use them.
      subobjects.push_back({type, 1, &descs_.back()});
    }
    const auto count = static_cast<uint32_t>(subobjects.size());
    Fire<Event::create_pipeline>(host_, Device(), host::pipeline_layout{}, count, subobjects.data());
    Fire<Event::init_pipeline>(host_, Device(), host::pipeline_layout{}, count, subobjects.data(), handle);
    return handle;
  }
  host::pipeline ComputePipeline(uint32_t hash) { return MakePipeline({{pipeline_subobject_type::compute_shader, hash}}); }

  // Hands out a reference that stays valid when more lists are created, since a deque does not
  // move its elements on emplace_back.
  FakeCommandList& NewCommandList() {
    commands_.emplace_back(device_);
    FakeCommandList& list = commands_.back();
    lists_.push_back(&list);
    Fire<Event::init_command_list>(host_, static_cast<host::CommandList*>(&list));
    return list;
  }
  void Bind(FakeCommandList& list, host::pipeline_stage stages, host::pipeline p) {
    Fire<Event::bind_pipeline>(host_, static_cast<host::CommandList*>(&list), stages, p);
  }
  // Returns what the handlers answered: true means the host drops the game's command, false means
  // it goes through. The sizes 8, 4 and 1 differ so that tests can recognise each argument.
  bool Dispatch(FakeCommandList& list) {
    return Fire<Event::dispatch>(host_, static_cast<host::CommandList*>(&list), 8u, 4u, 1u);
  }
  bool Draw(FakeCommandList& list) {
    return Fire<Event::draw>(host_, static_cast<host::CommandList*>(&list), 3u, 1u, 0u, 0u);
  }
  host::Device* Device() { return &device_; }
  // Shows whether the utility currently wants an event, as it has a handler registered only while
  // it needs one.
  size_t HandlerCount(Event e) const { return host_.Handlers(static_cast<uint32_t>(e)).size(); }

  TestHost host_;
  // Declared before `commands_`, because the command lists are built on this device and members
  // are destroyed in reverse order.
  FakeDevice device_{host::device_api::d3d12};
  std::deque<FakeCommandList> commands_;
  std::vector<FakeCommandList*> lists_;
  // Deques rather than vectors for code and descriptions: push_back leaves existing elements in
  // place, so pointers taken from earlier ones stay valid.
  std::deque<std::vector<uint8_t>> codes_;
  std::deque<host::shader_desc> descs_;
};

TEST_F(CommandAction, EventsAreWantedExactlyForRegisteredKinds) {
  Attach(1);
  EXPECT_TRUE(host_.HasLogLine("utils::command_action attached..."));
  for (Event e : {Event::draw, Event::draw_indexed, Event::dispatch, Event::draw_or_dispatch_indirect,
                  Event::dispatch_mesh})
    EXPECT_EQ(HandlerCount(e), 0u) << host::EventName(e);

  // Without entries an intercepted command passes.
  FakeCommandList& list = NewCommandList();
  // Called directly, because with no handler registered a fired event would not reach the utility
  // at all.
  EXPECT_FALSE(OnDispatch(&list, 1, 1, 1));
  EXPECT_TRUE(list.Commands().empty());

  Probe probe{"a"};
  Register(kOwner, &probe, kDispatch | kDispatchMesh, kHash, kProbeCallbacks);
  EXPECT_EQ(HandlerCount(Event::dispatch), 1u);
  EXPECT_EQ(HandlerCount(Event::dispatch_mesh), 1u);
  EXPECT_EQ(HandlerCount(Event::draw), 0u);
  // The bits cover the kinds registered for a particular shader hash.
  EXPECT_EQ(SharedData()->shader_action_bits.load(), kDispatch | kDispatchMesh);
  // Hash 0 makes this an any-pipeline registration, and it brings in the draw event just as a
  // hashed one does.
  Register(kOwner, &probe, kDraw, 0, kProbeCallbacks);
  EXPECT_EQ(HandlerCount(Event::draw), 1u);

  // One call has to withdraw both the hashed and the any-pipeline registration, as both belong to
  // this owner.
  RemoveOwner(kOwner);
  EXPECT_EQ(HandlerCount(Event::dispatch), 0u);
  EXPECT_EQ(HandlerCount(Event::draw), 0u);
  EXPECT_EQ(SharedData()->shader_action_bits.load(), 0u);
}

TEST_F(CommandAction, RegistrationsBeforeAttachDecideTheWishesAtAttach) {
  Probe probe{"a"};
  Register(kOwner, &probe, kDrawIndexed, kHash, kProbeCallbacks);
  EXPECT_EQ(HandlerCount(Event::draw_indexed), 0u);  // not attached yet
  Attach(1);
  EXPECT_EQ(HandlerCount(Event::draw_indexed), 1u);
  EXPECT_EQ(HandlerCount(Event::dispatch), 0u);
  // Detaching takes the handlers away although the registration is still there.
  Attach(0);
  EXPECT_EQ(HandlerCount(Event::draw_indexed), 0u);
  EXPECT_EQ(HandlerCount(Event::init_command_list), 0u);  // the device state utility went with it
}

TEST_F(CommandAction, RegisteringTheSameRecordAgainReplacesIt) {
  Probe probe{"a"};
  Register(kOwner, &probe, kAllActions, kHash, kProbeCallbacks);
  // Same owner, user data and hash as the line above, so it must not add a second set of entries;
  // `other` below differs in its user data and therefore counts as a new record.
  Register(kOwner, &probe, kAllActions, kHash, kProbeCallbacks);
  Probe other{"b"};
  Register(kOwner, &other, kAllActions, kHash, kProbeCallbacks);
  size_t entries = 0;
  SharedData()->by_shader.Visit(kHash, [&](const EntryList& list) { entries = list.size(); });
  // Two records times five kinds gives 10. If the repeated registration had been added instead of
  // replaced, this would be 15.
  EXPECT_EQ(entries, 10u);  // five kinds for each of the two records
  Register(kOwner, &probe, kDraw, 0, kProbeCallbacks);
  Register(kOwner, &probe, kDraw, 0, kProbeCallbacks);
  // Slot 0 counts any-pipeline entries for draws. Two identical registrations leave it at 1,
  // because the count must follow the replacement too.
  EXPECT_EQ(SharedData()->any_pipeline_counts[0].load(), 1u);
}

TEST_F(CommandAction, AMatchedDispatchCallsWithTheBoundPipeline) {
  Probe probe{"a"};
  // Registered before the pipelines are made, since the match tables are built when a pipeline is
  // initialised.
  Register(kOwner, &probe, kDispatch, kHash, kProbeCallbacks);
  Attach(1);
  const host::pipeline matched = ComputePipeline(kHash);
  const host::pipeline other = ComputePipeline(kOtherHash);
  FakeCommandList& list = NewCommandList();

  EXPECT_FALSE(Dispatch(list));  // nothing bound
  Bind(list, host::pipeline_stage::compute_shader, other);
  EXPECT_FALSE(Dispatch(list));
  EXPECT_TRUE(events.empty());

  Bind(list, host::pipeline_stage::compute_shader, matched);
  EXPECT_FALSE(Dispatch(list));  // the callback asked for nothing: the game's dispatch goes in
  EXPECT_FALSE(Dispatch(list));
  // Asserted rather than expected, because the checks below index the first two contexts.
  ASSERT_EQ(events, (std::vector<std::string>{"call a", "call a"}));
  const ActionContext& c = contexts[0];
  EXPECT_EQ(c.cmd_list, &list);
  EXPECT_EQ(c.arguments.dispatch.x, 8u);
  EXPECT_EQ(c.arguments.dispatch.y, 4u);
  EXPECT_EQ(c.matched_hash, kHash);
  // 0x800 is the compute stage bit; the same value appears as the bound stage because only a
  // compute pipeline is bound.
  EXPECT_EQ(c.matched_stage, 0x800u);
  EXPECT_EQ(c.matched_stage_present, 1);
  EXPECT_EQ(c.user_data, &probe);
  EXPECT_EQ(c.bound_action_stage, 0x800u);
  EXPECT_EQ(c.bound_stages, 0x800u);
  EXPECT_EQ(c.bound_pipeline, matched);
  EXPECT_EQ(c.bound_details, pipeline::GetShaderDetails(matched));
  EXPECT_EQ(c.bound_present, 1);
  EXPECT_EQ(c.state, state::GetCommandListState(&list));
  // The serial grows by one per command, so two matched dispatches in a row carry neighbouring
  // numbers.
  EXPECT_EQ(contexts[1].action_serial, c.action_serial + 1);
  // The utility recorded nothing itself, as the game's own dispatches went through; recording here
  // as well would run them twice.
  EXPECT_TRUE(list.Commands().empty());
}

TEST_F(CommandAction, AnAfterOnlyCallbackMakesTheUtilityRecordTheCommandOnce) {
  Probe probe{"a"};
  probe.after = true;
  Register(kOwner, &probe, kDispatch, kHash, kProbeCallbacks);
  Attach(1);
  FakeCommandList& list = NewCommandList();
  Bind(list, host::pipeline_stage::compute_shader, ComputePipeline(kHash));

  // After-work has to follow the command, so the utility records the dispatch itself, runs
  // ProbeAfter and answers true.
  EXPECT_TRUE(Dispatch(list));  // the host drops the game's copy
  EXPECT_EQ(events, (std::vector<std::string>{"call a", "after a"}));
  ASSERT_EQ(list.Commands().size(), 1u);
  EXPECT_EQ(std::get<cmd::Dispatch>(list.Commands()[0]), (cmd::Dispatch{8, 4, 1}));
}

TEST_F(CommandAction, ASkipStopsLaterEntriesAndRunsTheCleanupsInReverse) {
  Probe a{"a"}, b{"b"}, c{"c"}, d{"d"};
  a.cleanup = true;
  b.cleanup = true;
  b.after = true;
  c.skip = true;
  // Entries are called in the order they were registered, which the expected lists below rely on.
  for (Probe* p : {&a, &b, &c, &d}) Register(kOwner, p, kDispatch, kHash, kProbeCallbacks);
  Attach(1);
  FakeCommandList& list = NewCommandList();
  Bind(list, host::pipeline_stage::compute_shader, ComputePipeline(kHash));

  EXPECT_TRUE(Dispatch(list));
  // `c` skips, so `d` is never called and the after-work of `b` is dropped, as there is no command
  // for it to follow. The clean-ups of `a` and `b` still run, last called first.
  EXPECT_EQ(events, (std::vector<std::string>{"call a", "call b", "call c", "cleanup b", "cleanup a"}));
  EXPECT_TRUE(list.Commands().empty());  // nothing re-issued, the game's dispatch dropped

  // Cleanups of later commands do not see earlier commands' work.
  events.clear();
  // Without the skip all four are called. The after-work of `b` makes the utility record the
  // dispatch, so the answer is true again, this time with one recorded command.
  c.skip = false;
  EXPECT_TRUE(Dispatch(list));
  EXPECT_EQ(events, (std::vector<std::string>{"call a", "call b", "call c", "call d", "after b", "cleanup b",
                                              "cleanup a"}));
  // Exactly one over both dispatches: the skipped one recorded nothing.
  EXPECT_EQ(list.Commands().size(), 1u);
}

TEST_F(CommandAction, AnyPipelineEntriesRunFirstForEveryCommandOfTheirKind) {
  Probe any{"any"}, shader{"shader"};
  Register(kOwner, &any, kDraw, 0, kProbeCallbacks);
  Register(kOwner, &shader, kDraw, kHash, kProbeCallbacks);
  Attach(1);
  FakeCommandList& list = NewCommandList();
  // No pipeline is bound yet, and the any-pipeline entry is called all the same.
  EXPECT_FALSE(Draw(list));
  Bind(list, host::pipeline_stage::all_graphics,
       MakePipeline({{pipeline_subobject_type::vertex_shader, kOtherHash}, {pipeline_subobject_type::pixel_shader, kHash}}));
  EXPECT_FALSE(Draw(list));
  // The first draw gives one call, the second gives two with the any-pipeline entry ahead. Index 2
  // in `contexts` is therefore the shader's call.
  EXPECT_EQ(events, (std::vector<std::string>{"call any", "call any", "call shader"}));
  EXPECT_EQ(contexts[0].bound_present, 0);  // any-pipeline calls get no pipeline
  EXPECT_EQ(contexts[2].matched_stage, 0x80u);
  // 0x7FE has bits 1 to 10 set, the stages of the all_graphics bind, without the compute bit
  // 0x800.
  EXPECT_EQ(contexts[2].bound_stages, 0x7FEu);

  // A skip among them ends the command there, with its clean-ups.
  any.cleanup = true;
  Probe skipper{"skip"};
  skipper.skip = true;
  // Registered after `any`, so `any` has already run when the skip comes. The shader entry would
  // match this draw too but is not reached.
  Register(kOtherOwner, &skipper, kDraw, 0, kProbeCallbacks);
  events.clear();
  EXPECT_TRUE(Draw(list));
  EXPECT_EQ(events, (std::vector<std::string>{"call any", "call skip", "cleanup any"}));
}

TEST_F(CommandAction, VertexAndPixelShaderOfOneEntryMakeOneMatchCalledOnce) {
  Probe probe{"a"};
  Register(kOwner, &probe, kDraw, kHash, kProbeCallbacks);
  Attach(1);
  const host::pipeline p =
      MakePipeline({{pipeline_subobject_type::vertex_shader, kHash}, {pipeline_subobject_type::pixel_shader, kHash}});
  std::vector<PipelineActionMatch> matches;
  // The matches are copied out inside the visit so that the checks can use them afterwards.
  SharedData()->per_pipeline.Visit(p.handle, [&](const PipelineMatchTable& t) { matches = {t.by_action[0].begin(), t.by_action[0].end()}; });
  ASSERT_EQ(matches.size(), 1u);
  // 0x88 is the vertex bit 0x8 together with the pixel bit 0x80: both stages are merged into one
  // match instead of two.
  EXPECT_EQ(matches[0].stage_mask, 0x88u);
  EXPECT_EQ(matches[0].hashes[0], kHash);
  // Hash slots count up from the vertex stage. Vertex is bit 3 and takes slot 0, so pixel, bit 7,
  // takes slot 4.
  EXPECT_EQ(matches[0].hashes[4], kHash);
  EXPECT_EQ(matches[0].details, pipeline::GetShaderDetails(p));

  FakeCommandList& list = NewCommandList();
  Bind(list, host::pipeline_stage::all_graphics, p);
  EXPECT_FALSE(Draw(list));
  ASSERT_EQ(events, (std::vector<std::string>{"call a"}));
  EXPECT_EQ(contexts[0].matched_stage, 0x8u);  // the first stage it shares
}

TEST_F(CommandAction, AnIndirectCommandOfTypeZeroFollowsTheBoundComputePipeline) {
  Probe probe{"a"};
  Register(kOwner, &probe, kDrawOrDispatchIndirect, kHash, kProbeCallbacks);
  Attach(1);
  const host::pipeline compute = ComputePipeline(kHash);
  const host::pipeline graphics = MakePipeline({{pipeline_subobject_type::vertex_shader, kHash}});
  // The type is the only thing that varies between calls, so differences in the contexts come from
  // it and from what is bound.
  auto indirect = [&](FakeCommandList& list, host::indirect_command type) {
    return Fire<Event::draw_or_dispatch_indirect>(host_, static_cast<host::CommandList*>(&list), type,
                                                  host::resource{0xB0}, uint64_t{16}, 1u, 0u);
  };

  FakeCommandList& both = NewCommandList();
  Bind(both, host::pipeline_stage::all_graphics, graphics);
  Bind(both, host::pipeline_stage::compute_shader, compute);
  // With both pipelines bound, the unknown type goes to the compute pipeline, while an explicit
  // draw on the next line goes to the graphics one.
  indirect(both, host::indirect_command::unknown);
  indirect(both, host::indirect_command::draw);
  FakeCommandList& graphics_only = NewCommandList();
  Bind(graphics_only, host::pipeline_stage::all_graphics, graphics);
  indirect(graphics_only, host::indirect_command::unknown);
  indirect(graphics_only, host::indirect_command::dispatch);  // no compute pipeline: no call

  // Four commands but three calls: the last one is a dispatch on a list that has only a graphics
  // pipeline.
  ASSERT_EQ(contexts.size(), 3u);
  EXPECT_EQ(contexts[0].bound_action_stage, 0x800u);
  EXPECT_EQ(contexts[0].bound_pipeline, compute);
  EXPECT_EQ(contexts[0].arguments.indirect.buffer, host::resource{0xB0});
  EXPECT_EQ(contexts[0].arguments.indirect.offset, 16u);
  EXPECT_EQ(contexts[1].bound_action_stage, 0x8u);
  EXPECT_EQ(contexts[1].bound_pipeline, graphics);
  EXPECT_EQ(contexts[2].bound_action_stage, 0x8u);
}

// With only one kind of pipeline matched anywhere, the quick test that lets a
// command through before any lookup must still let an indirect command of
// type 0 reach it: the compute pipeline's match when one is bound, the
// graphics pipeline's otherwise.
TEST_F(CommandAction, AnIndirectCommandOfTypeZeroReachesAComputeOrAGraphicsMatchAlone) {
  // Each case has a single stage matched, so a quick test that looked at only compute or only
  // graphics stages would fail one of them.
  struct Case {
    const char* name;
    pipeline_subobject_type type;
    host::pipeline_stage bind_stages;
    uint32_t matched_stage;
  };
  const Case cases[] = {
      {"compute only", pipeline_subobject_type::compute_shader, host::pipeline_stage::compute_shader, 0x800},
      {"graphics only", pipeline_subobject_type::pixel_shader, host::pipeline_stage::all_graphics, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe{"a"};
    Register(kOwner, &probe, kDrawOrDispatchIndirect, kHash, kProbeCallbacks);
    Attach(1);
    FakeCommandList& list = NewCommandList();
    const host::pipeline p = MakePipeline({{c.type, kHash}});
    Bind(list, c.bind_stages, p);
    // SetUp runs once for the whole test, so the contexts of the previous case have to be dropped
    // by hand.
    contexts.clear();
    Fire<Event::draw_or_dispatch_indirect>(host_, static_cast<host::CommandList*>(&list), host::indirect_command::unknown,
                                           host::resource{0xB0}, uint64_t{16}, 1u, 0u);
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].bound_pipeline, p);
    EXPECT_EQ(contexts[0].matched_stage, c.matched_stage);
    // The next case starts from nothing matched.
    for (FakeCommandList* l : lists_) Fire<Event::destroy_command_list>(host_, static_cast<host::CommandList*>(l));
    // Emptied so that TearDown does not fire a second destroy event for the same lists; the
    // objects themselves stay in `commands_`.
    lists_.clear();
    // Drops the registration before `probe` goes out of scope, since the registration holds its
    // address.
    ResetForTesting();
    state::ResetForTesting();
    pipeline::ResetForTesting();
  }
}

TEST_F(CommandAction, MeshDispatchesLookAtAmplificationMeshAndPixelStages) {
  Probe probe{"a"};
  Register(kOwner, &probe, kDispatchMesh, kHash, kProbeCallbacks);
  Attach(1);
  FakeCommandList& list = NewCommandList();
  // Only the pixel shader has the registered hash, so the match has to be found past a mesh shader
  // that does not fit.
  Bind(list, host::pipeline_stage::all_graphics,
       MakePipeline({{pipeline_subobject_type::mesh_shader, kOtherHash}, {pipeline_subobject_type::pixel_shader, kHash}}));
  Fire<Event::dispatch_mesh>(host_, static_cast<host::CommandList*>(&list), 2u, 2u, 2u);
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].matched_stage, 0x80u);
  // The group counts of a mesh dispatch arrive in the same `dispatch` arguments as those of a
  // compute dispatch.
  EXPECT_EQ(contexts[0].arguments.dispatch.z, 2u);
}

TEST_F(CommandAction, OneRecordMatchedThroughTwoPipelinesIsCalledOnce) {
  // D3D11 binds a pipeline per stage: the vertex and pixel shaders come from two pipelines.
  FakeDevice d3d11(host::device_api::d3d11);
  Probe probe{"a"}, other{"b"};
  Register(kOwner, &probe, kDraw, kHash, kProbeCallbacks);
  // The same record under a second hash: each of the two pipelines below gets its own match, and
  // both lead to the same probe.
  Register(kOwner, &probe, kDraw, kOtherHash, kProbeCallbacks);
  Attach(1);
  // Builds a pipeline with a single shader on the D3D11 device, which the fixture's helper cannot
  // do as it uses the fixture's own device.
  auto make = [&](pipeline_subobject_type type, uint32_t hash) {
    codes_.push_back(testhost::ShaderCodeWithCrc(hash));
    host::shader_desc desc;
    desc.code = codes_.back().data();
    desc.code_size = codes_.back().size();
    descs_.push_back(desc);
    host::pipeline_subobject subobject{type, 1, &descs_.back()};
    const host::pipeline handle{testhost::NextHandle()};
    Fire<Event::init_pipeline>(host_, static_cast<host::Device*>(&d3d11), host::pipeline_layout{}, 1u, &subobject, handle);
    return handle;
  };
  const host::pipeline vs = make(pipeline_subobject_type::vertex_shader, kHash);
  const host::pipeline ps = make(pipeline_subobject_type::pixel_shader, kOtherHash);
  FakeCommandList list(d3d11);
  Fire<Event::init_command_list>(host_, static_cast<host::CommandList*>(&list));
  Bind(list, host::pipeline_stage::vertex_shader, vs);
  Bind(list, host::pipeline_stage::pixel_shader, ps);
  EXPECT_FALSE(Draw(list));
  // Both bound pipelines match, yet the record is called once. Calling per pipeline would give
  // "call a" twice.
  EXPECT_EQ(events, (std::vector<std::string>{"call a"}));

  // Another record on the pixel shader's pipeline is called as well.
  Register(kOwner, &other, kDraw, kOtherHash, kProbeCallbacks);
  // A new pipeline is needed because the table of `ps` was built before `other` was registered.
  const host::pipeline ps2 = make(pipeline_subobject_type::pixel_shader, kOtherHash);
  Bind(list, host::pipeline_stage::pixel_shader, ps2);
  events.clear();
  EXPECT_FALSE(Draw(list));
  // `a` matches through `vs` and `ps2` and is still called once, followed by `b`, which matches
  // through `ps2` alone.
  EXPECT_EQ(events, (std::vector<std::string>{"call a", "call b"}));
  // This list is not in `lists_`, so TearDown would not announce its end, and both it and its
  // device are locals about to go.
  Fire<Event::destroy_command_list>(host_, static_cast<host::CommandList*>(&list));
}

TEST_F(CommandAction, RegistrationsReachPipelinesAtTheirNextInitialisation) {
  Attach(1);
  // Initialised before the registration, so it gets no table and the dispatch below calls nothing.
  const host::pipeline p = ComputePipeline(kHash);
  Probe probe{"a"};
  Register(kOwner, &probe, kDispatch, kHash, kProbeCallbacks);
  FakeCommandList& list = NewCommandList();
  Bind(list, host::pipeline_stage::compute_shader, p);
  Dispatch(list);
  EXPECT_TRUE(events.empty());

  // The same shader hash, but initialised after the registration, so this pipeline matches.
  const host::pipeline q = ComputePipeline(kHash);
  Bind(list, host::pipeline_stage::compute_shader, q);
  Dispatch(list);
  EXPECT_EQ(events, (std::vector<std::string>{"call a"}));
  EXPECT_FALSE(SharedData()->per_pipeline.Contains(p.handle));

  // Destroying the pipeline drops its table; removing the owner drops the rest.
  Fire<Event::destroy_pipeline>(host_, Device(), q);
  EXPECT_FALSE(SharedData()->per_pipeline.Contains(q.handle));
  const host::pipeline r = ComputePipeline(kHash);
  EXPECT_TRUE(SharedData()->per_pipeline.Contains(r.handle));
  // Unlike a registration, a removal takes effect on existing pipelines at once: the table of `r`
  // goes without a new initialisation.
  RemoveOwner(kOwner);
  EXPECT_FALSE(SharedData()->per_pipeline.Contains(r.handle));
  EXPECT_TRUE(SharedData()->by_shader.empty());
  Bind(list, host::pipeline_stage::compute_shader, r);
  events.clear();
  // The direct call covers a command that still arrives after the removal, with `r` bound and no
  // matches left.
  EXPECT_FALSE(OnDispatch(&list, 1, 1, 1));
  EXPECT_TRUE(events.empty());
}

TEST_F(CommandAction, RemovingOneOwnerKeepsTheOthers) {
  Probe mine{"mine"}, theirs{"theirs"};
  Register(kOwner, &mine, kDispatch, kHash, kProbeCallbacks);
  Register(kOtherOwner, &theirs, kDispatch, kHash, kProbeCallbacks);
  Attach(1);
  FakeCommandList& list = NewCommandList();
  Bind(list, host::pipeline_stage::compute_shader, ComputePipeline(kHash));
  // The pipeline's table already holds matches of both owners here, so the removal must take one
  // out and leave the other.
  RemoveOwner(kOwner);
  Dispatch(list);
  EXPECT_EQ(events, (std::vector<std::string>{"call theirs"}));
  EXPECT_EQ(HandlerCount(Event::dispatch), 1u);
}

// A command whose stages no stored match has is let through before any
// lookup; the counts behind that follow every table stored, replaced, dropped
// and every owner removed, so no match is ever missed.
TEST_F(CommandAction, CommandsSkipTheLookupsOnlyWhileNoStoredMatchHasOneOfTheirStages) {
  Probe probe{"a"};
  Register(kOwner, &probe, kAllActions, kHash, kProbeCallbacks);
  Attach(1);
  FakeCommandList& list = NewCommandList();
  // All kinds are registered, so a draw is let through early on account of its stages, not its
  // kind: only the compute shader has the hash.
  Bind(list, host::pipeline_stage::compute_shader, ComputePipeline(kHash));
  Bind(list, host::pipeline_stage::all_graphics, MakePipeline({{pipeline_subobject_type::pixel_shader, kOtherHash}}));
  // Compares the list's private data reads before and after a draw. An unchanged number means the
  // draw passed without the command list's record being looked up.
  auto draw_looks = [&] {
    const uint64_t reads = list.PrivateDataReads();
    events.clear();
    Draw(list);
    return list.PrivateDataReads() != reads;
  };

  // Only a compute shader matches: a draw does not even read the command list's record.
  EXPECT_FALSE(draw_looks());
  EXPECT_TRUE(events.empty());
  Dispatch(list);
  EXPECT_EQ(events, (std::vector<std::string>{"call a"}));

  // Two pipelines whose pixel shader matches: dropping one keeps the other's draws matched.
  const host::pipeline first = MakePipeline({{pipeline_subobject_type::pixel_shader, kHash}});
  const host::pipeline second = MakePipeline({{pipeline_subobject_type::pixel_shader, kHash}});
  // The pixel stage was matched by two tables and is now matched by one. A plain flag cleared here
  // would lose the match of `second`.
  Fire<Event::destroy_pipeline>(host_, Device(), first);
  Bind(list, host::pipeline_stage::pixel_shader, second);
  EXPECT_TRUE(draw_looks());
  EXPECT_EQ(events, (std::vector<std::string>{"call a"}));

  // Initialised again with the shader as its vertex shader: its table is
  // replaced, and the vertex stage now carries the match.
  InitPipeline(second, {{pipeline_subobject_type::vertex_shader, kHash}});
  Bind(list, host::pipeline_stage::all_graphics, second);
  EXPECT_TRUE(draw_looks());
  EXPECT_EQ(events, (std::vector<std::string>{"call a"}));
  EXPECT_EQ(contexts.back().matched_stage, 0x8u);
  // Bit 4 of the filter's mask is the pixel stage, 0x80. The new table of `second` matches the
  // vertex stage only, so nothing holds that bit any more.
  EXPECT_FALSE(SharedData()->filter->MayMatch(ActionIndex(kDraw), 1u << 4));

  // A table stored again over an existing one (the utility's own callback
  // called twice for one record) is counted once, with its new stages.
  pipeline::PipelineRecord record;
  record.pipeline = host::pipeline{testhost::NextHandle()};
  record.shaders = {{0, kHash, 0x80}};
  // Called directly with a hand-made record, which allows the same pipeline to be stored twice in
  // a row without host events in between.
  OnPipelineInitialised(record, 0, nullptr);
  record.shaders = {{0, kHash, 0x10}};
  OnPipelineInitialised(record, 0, nullptr);
  EXPECT_FALSE(SharedData()->filter->MayMatch(ActionIndex(kDraw), 1u << 4));
  // Stage 0x10 is bit 4 of the stage mask and so bit 1 here, one above the vertex stage. The
  // second store must take back the count for 0x80 before adding this one.
  EXPECT_TRUE(SharedData()->filter->MayMatch(ActionIndex(kDraw), 1u << 1));
  OnPipelineDestroyed(record);
  // One destroy is enough to clear the bit; had the two stores been counted separately, a count
  // would remain.
  EXPECT_FALSE(SharedData()->filter->MayMatch(ActionIndex(kDraw), 1u << 1));

  // Gone: draws are let through untouched again.
  Fire<Event::destroy_pipeline>(host_, Device(), second);
  EXPECT_FALSE(draw_looks());
  EXPECT_TRUE(events.empty());

  // A new one brings the lookups back; removing the owner takes every count away.
  Bind(list, host::pipeline_stage::all_graphics, MakePipeline({{pipeline_subobject_type::pixel_shader, kHash}}));
  EXPECT_TRUE(draw_looks());
  EXPECT_EQ(events, (std::vector<std::string>{"call a"}));
  // The pipeline is still alive, so the counts have to be taken back by the removal itself, not by
  // a later destroy event.
  RemoveOwner(kOwner);
  for (uint32_t index = 0; index < kActionKindCount; ++index)
    EXPECT_FALSE(SharedData()->filter->MayMatch(index, 0xFF)) << "kind " << index;
}

// Two threads record dispatches of a matched pipeline and draws of an
// unmatched one while a third keeps initialising and destroying other matched
// pipelines: every dispatch is matched and no draw is, whatever the per-thread
// table copies and the skip counts see in between.
std::atomic<int> concurrent_calls{0};
// Only counts, because two threads call it at once and the probes' vectors are not made for that.
// It leaves the result alone, so every command passes.
void CountingCallback(ActionContext*, void*, CommandActionResult*) { concurrent_calls.fetch_add(1); }

TEST_F(CommandAction, RecordingThreadsStayMatchedWhilePipelinesComeAndGo) {
  const ActionCallbacks counting = {&CountingCallback, &CountingCallback, &CountingCallback, &CountingCallback,
                                    &CountingCallback};
  // Serves only as an address that identifies the record.
  int user_data = 0;
  Register(kOwner, &user_data, kAllActions, kHash, counting);
  Attach(1);
  concurrent_calls.store(0);
  const host::pipeline matched = ComputePipeline(kHash);
  const host::pipeline plain = MakePipeline({{pipeline_subobject_type::pixel_shader, kOtherHash}});
  FakeCommandList* lists[2] = {&NewCommandList(), &NewCommandList()};
  for (FakeCommandList* list : lists) {
    Bind(*list, host::pipeline_stage::compute_shader, matched);
    // The draws look at this pipeline, whose pixel shader has the other hash, so none of them may
    // add to the count.
    Bind(*list, host::pipeline_stage::all_graphics, plain);
  }
  // The churn's pipelines, made up front so that the thread only fires events.
  constexpr int kChurn = 200;
  std::vector<host::pipeline_subobject> subobjects(kChurn);
  for (int i = 0; i < kChurn; ++i) {
    // Even entries are compute shaders that match, odd ones pixel shaders that do not. The churn
    // thus keeps changing the compute counts without ever making a draw match.
    codes_.push_back(testhost::ShaderCodeWithCrc(i % 2 == 0 ? kHash : kOtherHash));
    host::shader_desc desc;
    desc.code = codes_.back().data();
    desc.code_size = codes_.back().size();
    descs_.push_back(desc);
    subobjects[i] = {i % 2 == 0 ? pipeline_subobject_type::compute_shader : pipeline_subobject_type::pixel_shader, 1,
                     &descs_.back()};
  }

  constexpr int kCommands = 20000;
  std::atomic<bool> churning{true};
  std::thread churn([&] {
    while (churning.load()) {
      for (int i = 0; i < kChurn; ++i) {
        // Each round uses a new handle, so tables for unrelated pipelines keep appearing and
        // vanishing while the recorders look up theirs.
        const host::pipeline p{testhost::NextHandle()};
        Fire<Event::init_pipeline>(host_, Device(), host::pipeline_layout{}, 1u, &subobjects[i], p);
        Fire<Event::destroy_pipeline>(host_, Device(), p);
      }
    }
  });
  std::vector<std::thread> recorders;
  for (FakeCommandList* list : lists) {
    recorders.emplace_back([list] {
      for (int i = 0; i < kCommands; ++i) {
        OnDispatch(list, 1, 1, 1);
        OnDraw(list, 3, 1, 0, 0);
      }
    });
  }
  // The recorders are joined first and the churn stopped afterwards, so pipelines keep changing
  // for as long as commands are being recorded.
  for (std::thread& t : recorders) t.join();
  churning.store(false);
  churn.join();
  // Two lists with 20000 dispatches each give 40000 calls. A missed dispatch lowers the number and
  // a matched draw raises it.
  EXPECT_EQ(concurrent_calls.load(), 2 * kCommands);
}

}  // namespace
}  // namespace vantor::utils::command_action
