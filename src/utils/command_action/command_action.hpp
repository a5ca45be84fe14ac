#pragma once
// utils::command_action: runs registered callbacks at the moment the game
// records a draw or dispatch, either for every command of a kind or only when
// the pipeline bound for the command contains a shader with a given hash. A
// callback lets the command through, has it skipped, or asks for work after
// it; then the utility records the command itself, runs the after-work and
// tells the host to drop the game's copy.
//
// Registrations and the per-pipeline matches (built when a pipeline is
// initialised) live in a block shared by the add-ons of the family; the five
// host handlers are registered once per process by the leader.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/host.hpp"
#include "platform/platform.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/parallel_map.hpp"
#include "utils/pipeline/pipeline_record.hpp"
#include "utils/state/records.hpp"

namespace vantor::utils::command_action {

// Action kinds, as bits; their index (0-4) numbers the per-kind tables.
enum ActionBit : uint32_t {
  kDraw = 0x1,
  kDrawIndexed = 0x2,
  kDispatch = 0x4,
  kDrawOrDispatchIndirect = 0x8,
  kDispatchMesh = 0x10,
};
inline constexpr uint32_t kActionKindCount = 5;
inline constexpr uint32_t kAllActions = 0x1F;

constexpr uint32_t ActionIndex(uint32_t bit) noexcept {
  return bit == kDraw ? 0 : bit == kDrawIndexed ? 1 : bit == kDispatch ? 2 : bit == kDrawOrDispatchIndirect ? 3 : 4;
}

struct ActionContext;

// What a callback answers; zeroed before each call.
using AfterFunction = void (*)(ActionContext* context, void* argument);
using CleanupFunction = void (*)(ActionContext* context, void* argument);

struct CommandActionResult {
  AfterFunction after = nullptr;  // run once the command has been recorded
  void* argument = nullptr;       // for after and cleanup
  uint8_t skip = 0;               // drop the command
  uint8_t reissue = 0;            // the utility must record the command itself
  uint8_t reserved[6] = {};
  CleanupFunction cleanup = nullptr;  // run last, in reverse order of the calls
};
static_assert(sizeof(CommandActionResult) == 32 && offsetof(CommandActionResult, argument) == 8 &&
              offsetof(CommandActionResult, skip) == 16 && offsetof(CommandActionResult, reissue) == 17 &&
              offsetof(CommandActionResult, cleanup) == 24);

using ActionCallback = void (*)(ActionContext* context, void* user_data, CommandActionResult* result);

// One registered callback for one action kind.
struct CommandActionEntry {
  uint32_t action = 0;  // one ActionBit
  uint32_t reserved0 = 0;
  ActionCallback callback = nullptr;
  const void* owner = nullptr;  // identifies the registering module
  void* user_data = nullptr;
  uint32_t mask = 0;  // the bits requested when registering
  uint32_t reserved1 = 0;
};
static_assert(sizeof(CommandActionEntry) == 40 && offsetof(CommandActionEntry, callback) == 8 &&
              offsetof(CommandActionEntry, owner) == 16 && offsetof(CommandActionEntry, user_data) == 24 &&
              offsetof(CommandActionEntry, mask) == 32);

// Stage slots of a match: vertex, hull, domain, geometry, pixel, compute,
// amplification, mesh (pipeline::kSlotStages).
inline constexpr size_t kStageSlots = pipeline::kStageSlotCount;

// The entries that apply to one pipeline for one action kind.
struct PipelineActionMatch {
  CommandActionEntry entry;
  const pipeline::PipelineShaderDetails* details = nullptr;  // inside the pipeline's record
  uint32_t stage_mask = 0;                                   // stages of the shaders that matched
  uint32_t hashes[kStageSlots] = {};                         // 0 where that slot did not match
  uint32_t reserved = 0;
  uint64_t positions[kStageSlots] = {};  // the entry's position in its hash's list
};
static_assert(sizeof(PipelineActionMatch) == 152 && offsetof(PipelineActionMatch, details) == 40 &&
              offsetof(PipelineActionMatch, stage_mask) == 48 && offsetof(PipelineActionMatch, hashes) == 52 &&
              offsetof(PipelineActionMatch, positions) == 88);

// What the utility knows of one intercepted command, passed to every callback.
struct ActionContext {
  host::CommandList* cmd_list = nullptr;
  // The command's arguments as the host event gives them.
  union Arguments {
    struct {
      uint32_t vertex_count, instance_count, first_vertex, first_instance;
    } draw;
    struct {
      uint32_t index_count, instance_count, first_index;
      int32_t vertex_offset;
      uint32_t first_instance;
    } draw_indexed;
    struct {
      uint32_t x, y, z;
    } dispatch;  // also dispatch_mesh
    struct {
      host::indirect_command type;
      uint32_t reserved;
      host::resource buffer;
      uint64_t offset;
      uint32_t draw_count, stride;
    } indirect;
    uint8_t bytes[32];
  } arguments = {};
  // Set around per-shader calls. For an indirect command of type 0 the hash
  // first holds whether a compute pipeline is bound (1 or 0).
  uint32_t matched_hash = 0;
  uint32_t matched_stage = 0;  // host pipeline_stage bit of the matched stage slot
  uint8_t matched_stage_present = 0;
  uint8_t reserved0[7] = {};
  void* user_data = nullptr;    // of the entry being called
  uint64_t action_serial = 0;   // per thread, one per intercepted command
  state::CommandListState* state = nullptr;  // the command list's record, looked up once
  uint8_t state_cached = 0;
  uint8_t reserved1[7] = {};
  // The bound pipeline of the match.
  uint32_t bound_action_stage = 0;  // host pipeline_stage bit for which it was found
  uint32_t bound_stages = 0;        // the stages the game bound it with: pass these when binding in its place
  host::pipeline bound_pipeline = {};
  const pipeline::PipelineShaderDetails* bound_details = nullptr;  // null until looked up
  uint8_t bound_present = 0;
  uint8_t reserved2[7] = {};
};
static_assert(offsetof(ActionContext, arguments) == 8 && offsetof(ActionContext, arguments.indirect.buffer) == 16 &&
              offsetof(ActionContext, arguments.indirect.offset) == 24 &&
              offsetof(ActionContext, arguments.indirect.draw_count) == 32 &&
              offsetof(ActionContext, arguments.indirect.stride) == 36 && offsetof(ActionContext, matched_hash) == 40 &&
              offsetof(ActionContext, matched_stage) == 44 && offsetof(ActionContext, matched_stage_present) == 48 &&
              offsetof(ActionContext, user_data) == 56 && offsetof(ActionContext, action_serial) == 64 &&
              offsetof(ActionContext, state) == 72 && offsetof(ActionContext, state_cached) == 80 &&
              offsetof(ActionContext, bound_action_stage) == 88 && offsetof(ActionContext, bound_stages) == 92 &&
              offsetof(ActionContext, bound_pipeline) == 96 && offsetof(ActionContext, bound_details) == 104 &&
              offsetof(ActionContext, bound_present) == 112 && sizeof(ActionContext) == 120);

// The command list's device state record, looked up at the first need.
state::CommandListState* ContextState(ActionContext& context);
// The bound pipeline's shader details: the match's, else looked up in
// PipelineUtil (null when the pipeline has no record).
const pipeline::PipelineShaderDetails* ContextDetails(ActionContext& context);

// ---- shared block ------------------------------------------------------------

using EntryList = HeapVector<CommandActionEntry>;

struct PipelineMatchTable {
  std::array<HeapVector<PipelineActionMatch>, kActionKindCount> by_action;  // by ActionIndex
  uint64_t serial = 0;  // the pipeline record's serial number
};

// Counters that let a command skip the lookups when they cannot find a match.
// Per bucket of pipeline handles: 0 means no pipeline of the bucket has a
// match table, so a draw of it needs no map lookup (and takes no lock). Per
// action kind, the stage slots that some stored match has (bit k: slot k), so
// that a draw in a process whose registered shaders are all compute shaders
// does not even look at its bound pipelines. Both are raised before a table
// becomes visible and lowered after it is gone.
struct MatchFilter {
  static constexpr size_t kBuckets = 4096;
  std::atomic<uint16_t> counts[kBuckets] = {};
  // Bit k: slot k; kAnyPipelineBit: the kind has any-pipeline entries, so
  // one load tells a handler whether a command may call anything.
  static constexpr uint32_t kAnyPipelineBit = 0x80000000u;
  std::atomic<uint32_t> slots_in_use[kActionKindCount] = {};
  // Raised after every change of the per-pipeline map: the recording threads
  // keep copies of the tables they use and take the map's lock again only
  // when it moved. Starts at 1; never goes back.
  std::atomic<uint64_t> generation{1};
  // The stored matches per action kind and stage slot, behind `lock`; they
  // keep slots_in_use.
  platform::SharedMutex lock;
  uint32_t stage_matches[kActionKindCount][kStageSlots] = {};

  static size_t BucketOf(uint64_t pipeline) noexcept { return static_cast<size_t>(MixHash(pipeline) >> 20) % kBuckets; }
  bool MayContain(uint64_t pipeline) const noexcept {
    return counts[BucketOf(pipeline)].load(std::memory_order_acquire) != 0;
  }
  // Whether some stored match of the kind (by ActionIndex) has a stage among
  // the stage slots of `slot_mask`.
  bool MayMatch(uint32_t index, uint32_t slot_mask) const noexcept {
    return (slots_in_use[index].load(std::memory_order_acquire) & slot_mask) != 0;
  }
  // Adds `delta` (+1 or -1) for every match of a table, or one match of a kind.
  void CountMatches(const PipelineMatchTable& table, int delta);
  void CountMatch(uint32_t index, const PipelineActionMatch& match, int delta);
  // Follows the any-pipeline list of a kind; called under that list's lock.
  void SetAnyPipeline(uint32_t index, bool present) noexcept {
    if (present)
      slots_in_use[index].fetch_or(kAnyPipelineBit, std::memory_order_release);
    else
      slots_in_use[index].fetch_and(~kAnyPipelineBit, std::memory_order_release);
  }
  void Clear();
  void Changed() noexcept { generation.fetch_add(1, std::memory_order_acq_rel); }

 private:
  void CountLocked(uint32_t index, const PipelineActionMatch& match, int delta) noexcept;
};

// The shared block {AFECB945-902A-40E7-A32D-399BECD4628B}.
struct CommandActionSharedData {
  ParallelNodeMap<uint32_t, EntryList> by_shader;     // shader hash -> entries
  ParallelNodeMap<uint32_t, EntryList> any_pipeline;  // action bit -> entries
  ParallelNodeMap<uint64_t, PipelineMatchTable> per_pipeline;
  std::atomic<uint32_t> shader_action_bits{0};  // union of the bits of all by-shader entries
  // Entries per action kind in the any-pipeline map, read before any lookup.
  std::atomic<uint32_t> any_pipeline_counts[kActionKindCount] = {};
  MatchFilter* filter = nullptr;  // process heap, made with the block; null: look every pipeline up
  uint8_t reserved[32] = {};

  CommandActionSharedData();
  ~CommandActionSharedData();  // frees the filter (the block is freed at the family's last leave)
  CommandActionSharedData(const CommandActionSharedData&) = delete;
  CommandActionSharedData& operator=(const CommandActionSharedData&) = delete;
};
static_assert(offsetof(CommandActionSharedData, shader_action_bits) ==
                  3 * sizeof(ParallelNodeMap<uint32_t, EntryList>) &&
              sizeof(CommandActionSharedData) == offsetof(CommandActionSharedData, shader_action_bits) + 64);

namespace detail {
extern cross_addon::CrossAddonObject shared_object;
}  // namespace detail

// The shared block, or null while it could not be opened.
inline CommandActionSharedData* SharedData() { return detail::shared_object.Data<CommandActionSharedData>(); }

// ---- registration -------------------------------------------------------------

// One callback per action kind, by ActionIndex; a kind whose bit is in the
// mask gets the callback of its index.
using ActionCallbacks = std::array<ActionCallback, kActionKindCount>;

// Registers (owner, user data) for the kinds of `mask`: with a shader hash,
// for pipelines that contain that shader (the owner's earlier entries with
// the same user data and mask under that hash are replaced); with hash 0, for
// every command of those kinds. Opens the shared block when needed. A
// pipeline initialised before the registration is reached only when it is
// initialised again.
void Register(const void* owner, void* user_data, uint32_t mask, uint32_t hash, const ActionCallbacks& callbacks);

// Removes every entry and match of an owner.
void RemoveOwner(const void* owner);

// kProcessAttach attaches, kProcessDetach detaches.
void Attach(uint32_t reason);

// Callbacks in PipelineUtil's init and destroy lists: build and drop a
// pipeline's match table.
void OnPipelineInitialised(pipeline::PipelineRecord& record, uint32_t subobject_count,
                           const host::pipeline_subobject* subobjects);
void OnPipelineDestroyed(const pipeline::PipelineRecord& record);

// Host event handlers: true when the host must not record the game's command.
bool OnDraw(host::CommandList* cmd_list, uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex,
            uint32_t first_instance);
bool OnDrawIndexed(host::CommandList* cmd_list, uint32_t index_count, uint32_t instance_count, uint32_t first_index,
                   int32_t vertex_offset, uint32_t first_instance);
bool OnDispatch(host::CommandList* cmd_list, uint32_t group_count_x, uint32_t group_count_y, uint32_t group_count_z);
bool OnDrawOrDispatchIndirect(host::CommandList* cmd_list, host::indirect_command type, host::resource buffer,
                              uint64_t offset, uint32_t draw_count, uint32_t stride);
bool OnDispatchMesh(host::CommandList* cmd_list, uint32_t group_count_x, uint32_t group_count_y,
                    uint32_t group_count_z);

// Empties the shared maps and forgets this module's attachment, so that native
// tests start from a fresh process's state.
void ResetForTesting();

}  // namespace vantor::utils::command_action
