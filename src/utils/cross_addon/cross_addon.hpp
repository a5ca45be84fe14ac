#pragma once
// The registry through which the add-ons of one family loaded into the same
// process share their utilities. Each utility has one shared object per
// process: a header on the process heap, found through an 8-byte named file
// mapping that holds its address, with the utility's data block, the list of
// participating modules and their host event registrations. Only the leader
// (the active participant with the smallest id) has its handlers registered
// with the host, for every event that at least one active participant wants.
//
// Every module of the family must agree byte for byte on the records below.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "host/events.hpp"
#include "host/handles.hpp"

namespace vantor::utils::cross_addon {

// Registers or unregisters `handler` with the host for `event`.
using RegisterFunction = void (*)(uint32_t event, void* handler);
using UnregisterFunction = void (*)(uint32_t event, void* handler);

// One (host event, handler) of a participant.
struct CrossAddonRegistration {
  uint32_t event;
  uint8_t reserved0[4];
  void* handler;
  RegisterFunction register_function;
  UnregisterFunction unregister_function;
  CrossAddonRegistration* next;
  uint8_t wanted;      // this participant needs the event
  uint8_t registered;  // the handler is registered with the host now
  uint8_t reserved1[6];
};

// One module taking part in one shared object.
struct CrossAddonParticipant {
  const void* key;  // identity of the module: the address of one of its statics
  CrossAddonRegistration* registrations;
  CrossAddonParticipant* next;
  uint64_t id;
  uint32_t use_count;
  uint8_t active;
  uint8_t reserved[3];
};

struct CrossAddonHeader {
  void* data;
  CrossAddonParticipant* participants;
  CrossAddonParticipant* leader;
  uint64_t next_id;  // starts at 1
};

static_assert(sizeof(CrossAddonRegistration) == 48 && offsetof(CrossAddonRegistration, handler) == 8 &&
              offsetof(CrossAddonRegistration, register_function) == 16 &&
              offsetof(CrossAddonRegistration, unregister_function) == 24 &&
              offsetof(CrossAddonRegistration, next) == 32 && offsetof(CrossAddonRegistration, wanted) == 40 &&
              offsetof(CrossAddonRegistration, registered) == 41);
static_assert(sizeof(CrossAddonParticipant) == 40 && offsetof(CrossAddonParticipant, registrations) == 8 &&
              offsetof(CrossAddonParticipant, next) == 16 && offsetof(CrossAddonParticipant, id) == 24 &&
              offsetof(CrossAddonParticipant, use_count) == 32 && offsetof(CrossAddonParticipant, active) == 36);
static_assert(sizeof(CrossAddonHeader) == 32 && offsetof(CrossAddonHeader, participants) == 8 &&
              offsetof(CrossAddonHeader, leader) == 16 && offsetof(CrossAddonHeader, next_id) == 24);

// What a utility shares: its identifier and the size, initialiser and
// finaliser of its data block. The initialiser runs on zeroed memory when the
// object is created; the finaliser (when given) runs before the block is freed,
// which happens when the family's last participant leaves.
struct SharedObjectKind {
  host::Guid id;
  size_t data_size;
  void (*initialise)(void* data);
  void (*finalise)(void* data) = nullptr;
};

// The shared object of a block type: constructs a Block in the zeroed memory
// and destroys it before the memory is freed.
template <class Block>
constexpr SharedObjectKind KindOf(const host::Guid& id) {
  return {id, sizeof(Block), [](void* data) { new (data) Block(); },
          [](void* data) { static_cast<Block*>(data)->~Block(); }};
}

// What one module keeps per shared object. Opened lazily; an object whose
// header was not obtained is opened again at the next use.
struct CrossAddonObject {
  const SharedObjectKind* kind = nullptr;
  void* data = nullptr;
  CrossAddonHeader* header = nullptr;
  void* view_base = nullptr;
  CrossAddonHeader** view = nullptr;
  void* mapping = nullptr;
  CrossAddonParticipant* participant = nullptr;

  explicit constexpr CrossAddonObject(const SharedObjectKind* object_kind = nullptr) : kind(object_kind) {}

  template <class Block>
  Block* Data() const {
    return static_cast<Block*>(data);
  }
};

// The identity of this module: the address of a static object of it.
const void* ModuleIdentity();

// The names of the object's mapping and mutex:
// "Local\Vantor.CrossAddon.<pid>.<suffix>.<GUID as 32 upper-case hex digits>".
std::wstring ObjectName(const host::Guid& id, const wchar_t* suffix, uint32_t process_id);

// Creates or opens the object of `object.kind` (a no-op while the header it
// knows is still the mapping's). False when it has no header afterwards.
bool Open(CrossAddonObject& object);

// Makes this module's participant active; true when it was inactive before.
bool Join(CrossAddonObject& object, const void* module = ModuleIdentity());

// Creates or updates this module's registration of (event, handler), sets
// its wish and reconciles the host's handlers.
void Want(CrossAddonObject& object, uint32_t event, void* handler, RegisterFunction register_function,
          UnregisterFunction unregister_function, bool wanted, const void* module = ModuleIdentity());

// Withdraws every wish of this module (detaching needs no Want(..., false)
// first) and, when its use count ends, deactivates it and hands the
// leadership on. Then the module closes its view and handle of the mapping;
// when no participant of the family is active any more, the header, the data
// block, the participants and their registrations are freed first and the
// mapping's pointer cleared, so nothing of the object outlives its mapping.
// A module that only opened the object closes its mapping the same way.
//
// Returns true when this leave was the family's last: under the creation
// mutex, where the object is freed, no participant was found active. What a
// utility keeps for the game's live objects outside the data block (private
// data of command lists or devices) is then the leaver's to free, since no
// handler will see those objects go; after any other leave the add-ons that
// stay use it and free it. Decide with this result, not with AnyActive after
// leaving: the module no longer sees the object then.
bool Leave(CrossAddonObject& object, const void* module = ModuleIdentity());

// True when this module's participant is active and leads.
bool IsLeader(const CrossAddonObject& object);

// Whether any module of the family takes part in the object now, as far as
// this module sees it: false whenever this module holds no header, which is
// always the case once it has left (Leave's result tells the last leave).
bool AnyActive(const CrossAddonObject& object);

// Registration functions that go to the host through the host binding.
void RegisterWithHost(uint32_t event, void* handler);
void UnregisterWithHost(uint32_t event, void* handler);

// Want for a typed host event handler, registered through the host binding:
//   Want<host::Event::init_pipeline>(object, &OnInitPipeline, true);
// An unregister function of the caller's (which passes the call on to
// UnregisterWithHost) learns when the host stops calling the handler: another
// add-on has taken the lead, or this module is leaving.
template <host::Event E>
void Want(CrossAddonObject& object, host::EventHandler<E> handler, bool wanted,
          UnregisterFunction unregister_function = &UnregisterWithHost) {
  Want(object, static_cast<uint32_t>(E), reinterpret_cast<void*>(handler), &RegisterWithHost, unregister_function,
       wanted);
}

}  // namespace vantor::utils::cross_addon
