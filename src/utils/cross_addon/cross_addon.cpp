/*
 * Lets the modules of one process share a heap object and have a single one of them serve the
 * host's events for all. Open finds or creates the object under a named mutex, Join makes the
 * module an active participant and Elect picks the leader. Want stores a wish, and Reconcile
 * compares the wishes of the active participants with what the leader has registered. Leave undoes
 * this and ends in Release, which frees the object once nobody is active. Want joins and Join
 * opens, so a caller may start with either.
 */
#include "utils/cross_addon/cross_addon.hpp"

#include <cstring>

#include "binding/host_binding.hpp"
#include "platform/platform.hpp"

namespace vantor::utils::cross_addon {

namespace {

// Its address tells this module apart from the other modules of the family.
const char module_identity = 0;

// For records whose zero bytes are a valid start: null links, inactive, nothing wanted or
// registered. No constructor runs. The memory comes from the platform heap because another module
// may be the one to free it.
template <class T>
T* AllocateZeroed() {
  void* memory = platform::HeapAllocate(sizeof(T));
  if (memory != nullptr) std::memset(memory, 0, sizeof(T));
  return static_cast<T*>(memory);
}

// Writes the highest digit first and keeps leading zeros: 0x2A with 4 digits uses the shifts 12,
// 8, 4 and 0 and gives 002A.
void AppendHex(std::wstring& out, uint64_t value, int digits) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

// Walks the leader's own list and asks for each event whether any active participant wants it. If
// the leader's wish for an event is off but another module's is on, the leader's handler is
// registered. An event missing from the leader's list is not served, even with a wish off
// elsewhere counted as none.
void Reconcile(CrossAddonHeader& header) {
  CrossAddonParticipant* leader = header.leader;
  if (leader == nullptr || leader->active == 0) return;
  for (CrossAddonRegistration* r = leader->registrations; r != nullptr; r = r->next) {
    bool wanted = false;
    for (CrossAddonParticipant* p = header.participants; p != nullptr && !wanted; p = p->next) {
      if (p->active == 0) continue;
      for (CrossAddonRegistration* q = p->registrations; q != nullptr; q = q->next) {
        // Only the event is compared, since each module brings its own handler address for it.
        if (q->event == r->event && q->wanted != 0) {
          wanted = true;
          break;
        }
      }
    }
    // The registered flag makes repeated calls harmless: the host is called only when the state
    // has to change.
    if (wanted && r->registered == 0 && r->register_function != nullptr) {
      r->register_function(r->event, r->handler);
      r->registered = 1;
    } else if (!wanted && r->registered != 0 && r->unregister_function != nullptr) {
      r->unregister_function(r->event, r->handler);
      r->registered = 0;
    }
  }
}

// Leaves the wanted flags alone, so a leader that merely hands over still has its wishes counted
// by Reconcile under the next one.
void UnregisterAll(CrossAddonParticipant& participant) {
  for (CrossAddonRegistration* r = participant.registrations; r != nullptr; r = r->next) {
    if (r->registered == 0) continue;
    if (r->unregister_function != nullptr) r->unregister_function(r->event, r->handler);
    r->registered = 0;
  }
}

// The smallest active id leads. If 1, 2 and 3 are active and 1 leaves, 2 takes over; if 1 joins
// again while the object lives, it keeps its id and takes the lead back.
void Elect(CrossAddonHeader& header) {
  CrossAddonParticipant* chosen = nullptr;
  for (CrossAddonParticipant* p = header.participants; p != nullptr; p = p->next) {
    if (p->active != 0 && (chosen == nullptr || p->id < chosen->id)) chosen = p;
  }
  if (chosen == header.leader) return;
  // The old leader's handlers come out before the new leader's go in, so no event is handled by
  // both. This calls function pointers of the old leader, whose module must still be loaded.
  if (header.leader != nullptr) UnregisterAll(*header.leader);
  header.leader = chosen;
  Reconcile(header);
}

// Participants that left stay in the list as inactive, so a list that is not empty proves nothing.
bool AnyActive(const CrossAddonHeader& header) {
  for (const CrossAddonParticipant* p = header.participants; p != nullptr; p = p->next) {
    if (p->active != 0) return true;
  }
  return false;
}

// Frees what hangs off the header and the header itself.
void FreeObject(CrossAddonHeader* header, const SharedObjectKind& kind) {
  if (header->data != nullptr) {
    // The finaliser needs the block intact, so it runs before the memory is released.
    if (kind.finalise != nullptr) kind.finalise(header->data);
    platform::HeapRelease(header->data);
  }
  for (CrossAddonParticipant* p = header->participants; p != nullptr;) {
    for (CrossAddonRegistration* r = p->registrations; r != nullptr;) {
      // Read before the release, as the record is gone afterwards.
      CrossAddonRegistration* next = r->next;
      platform::HeapRelease(r);
      r = next;
    }
    CrossAddonParticipant* next = p->next;
    platform::HeapRelease(p);
    p = next;
  }
  platform::HeapRelease(header);
}

// The module lets go of the object: when no participant of the family is
// active any more, the object is freed (under the creation mutex, so that no
// module opens it meanwhile) and the mapping's pointer cleared; then the
// module's view and handle of the mapping close. True when, under the mutex,
// no participant of the family was found active: the family has gone.
bool Release(CrossAddonObject& object) {
  if (object.mapping == nullptr && object.view_base == nullptr) return false;
  bool gone = false;
  if (object.view != nullptr && object.kind != nullptr) {
    platform::NamedMutex mutex =
        platform::NamedMutex::Open(ObjectName(object.kind->id, L"Mutex", platform::CurrentProcessId()));
    if (mutex && mutex.Acquire()) {
      // Read from the mapping and not from object.header, which may point to an object that
      // another module has freed.
      CrossAddonHeader* header = *object.view;
      if (header == nullptr) {
        gone = true;  // freed already by the family's last participant
      } else if (!AnyActive(*header)) {
        *object.view = nullptr;
        FreeObject(header, *object.kind);
        gone = true;
      }
      mutex.unlock();
    }  // without the mutex the object stays: a leak is safer than a race
  }
  platform::NamedMapping mapping{object.mapping, object.view_base, false};
  // Closed only now, because the pointer inside the view had to be readable and writable until the
  // object was dealt with.
  platform::CloseNamedMapping(mapping);
  object.mapping = nullptr;
  object.view_base = nullptr;
  object.view = nullptr;
  object.header = nullptr;
  object.data = nullptr;
  // With everything but kind reset, a later Open starts from the beginning.
  object.participant = nullptr;
  return gone;
}

}  // namespace

const void* ModuleIdentity() { return &module_identity; }

std::wstring ObjectName(const host::Guid& id, const wchar_t* suffix, uint32_t process_id) {
  std::wstring name = L"Local\\Vantor.CrossAddon.";
  for (wchar_t c : std::to_wstring(process_id)) name.push_back(c);
  name.push_back(L'.');
  name.append(suffix);
  name.push_back(L'.');
  // Fixed widths keep the name the same in every module: 8 + 4 + 4 digits and two for each byte of
  // data4 make 32.
  AppendHex(name, id.data1, 8);
  AppendHex(name, id.data2, 4);
  AppendHex(name, id.data3, 4);
  for (uint8_t b : id.data4) AppendHex(name, b, 2);
  return name;
}

bool Open(CrossAddonObject& object) {
  if (object.header != nullptr) {
    // The family's last participant may have freed the object while this
    // module only held it open: the mapping's pointer tells.
    if (object.view != nullptr && *object.view == object.header && object.header->data == object.data) return true;
    // Only forgotten, not released: the memory belongs to the family and may be freed already.
    object.header = nullptr;
    object.data = nullptr;
    object.participant = nullptr;
  }
  if (object.kind == nullptr) return false;
  const uint32_t pid = platform::CurrentProcessId();

  platform::NamedMutex mutex = platform::NamedMutex::Open(ObjectName(object.kind->id, L"Mutex", pid));
  // Creation must not race with another module's Open or Release, so without the mutex nothing is
  // touched and the next use tries again.
  if (!mutex || !mutex.Acquire()) return false;  // the handle closes with `mutex`

  // A mapping kept from an attempt that found no header is replaced.
  if (object.mapping != nullptr) {
    platform::NamedMapping old{object.mapping, object.view_base, false};
    platform::CloseNamedMapping(old);
    object.mapping = nullptr;
    object.view_base = nullptr;
    object.view = nullptr;
  }

  platform::NamedMapping mapping =
      platform::OpenNamedMapping(ObjectName(object.kind->id, L"Mapping", pid), sizeof(CrossAddonHeader*));
  if (mapping) {
    auto** view = static_cast<CrossAddonHeader**>(mapping.view);
    // Null means that no object exists, either because the mapping is new or because Release
    // cleared the pointer. Otherwise the header another module created is taken over.
    if (*view == nullptr) {
      if (auto* header = AllocateZeroed<CrossAddonHeader>()) {
        // Ids start at 1 and rise with each new participant, so the earliest to join comes first
        // in an election.
        header->next_id = 1;
        *view = header;
        void* data = platform::HeapAllocate(object.kind->data_size);
        if (data != nullptr) {
          std::memset(data, 0, object.kind->data_size);
          // An exception from the initialiser must not escape here. The block is released and
          // header->data stays null, which Join treats as failure.
          try {
            if (object.kind->initialise != nullptr) object.kind->initialise(data);
            header->data = data;
          } catch (...) {
            platform::HeapRelease(data);
          }
        }
      }
    }
    object.mapping = mapping.handle;
    object.view_base = mapping.view;
    object.view = view;
    // Taken from the mapping, so it is right whichever module created the header.
    object.header = *view;
    object.data = object.header != nullptr ? object.header->data : nullptr;
  }
  mutex.unlock();
  return object.header != nullptr;
}

bool Join(CrossAddonObject& object, const void* module) {
  // A header alone is not enough: Open succeeds even when the data block could not be made.
  if (!Open(object) || object.header->data == nullptr) return false;
  CrossAddonHeader& header = *object.header;

  CrossAddonParticipant* participant = object.participant;
  // The remembered participant is used only if it belongs to this module; otherwise the list is
  // searched by key.
  if (participant == nullptr || participant->key != module) {
    participant = nullptr;
    for (CrossAddonParticipant* p = header.participants; p != nullptr; p = p->next) {
      // Also finds the inactive record of an earlier Leave, which is reused with its old id.
      if (p->key == module) {
        participant = p;
        break;
      }
    }
    if (participant == nullptr) {
      participant = AllocateZeroed<CrossAddonParticipant>();
      if (participant == nullptr) return false;
      participant->key = module;
      participant->id = header.next_id++;
      participant->next = header.participants;
      header.participants = participant;
    }
    object.participant = participant;
  }

  const bool was_inactive = participant->active == 0;
  if (was_inactive) {
    // Raised only on the step from inactive to active. Want joins on every call, yet a single
    // Leave still balances them all.
    ++participant->use_count;
    participant->active = 1;
    Elect(header);
  }
  // Elect reconciles only when the leader changes, so this covers the case where it stays the
  // same.
  Reconcile(header);
  return was_inactive;
}

void Want(CrossAddonObject& object, uint32_t event, void* handler, RegisterFunction register_function,
          UnregisterFunction unregister_function, bool wanted, const void* module) {
  // The result is ignored because false also means already active; the participant is checked
  // instead.
  Join(object, module);
  CrossAddonParticipant* participant = object.participant;
  if (participant == nullptr || participant->key != module || participant->active == 0) return;

  CrossAddonRegistration* registration = nullptr;
  for (CrossAddonRegistration* r = participant->registrations; r != nullptr; r = r->next) {
    // Handler and event together identify a registration, so a second handler for the same event
    // gets its own record.
    if (r->event == event && r->handler == handler) {
      registration = r;
      break;
    }
  }
  if (registration == nullptr) {
    registration = AllocateZeroed<CrossAddonRegistration>();
    if (registration == nullptr) return;
    registration->event = event;
    registration->handler = handler;
    registration->next = participant->registrations;
    participant->registrations = registration;
  }
  registration->register_function = register_function;
  registration->unregister_function = unregister_function;
  // Switching a wish off keeps the record in the list, where it can still serve the wishes of
  // other modules if this one leads.
  registration->wanted = wanted ? 1 : 0;
  Reconcile(*object.header);
}

bool Leave(CrossAddonObject& object, const void* module) {
  CrossAddonParticipant* participant = object.participant;
  if (participant == nullptr || object.header == nullptr) {
    return Release(object);  // only opened: nothing to withdraw
  }
  if (participant->key != module) return false;
  CrossAddonHeader& header = *object.header;

  // Reconciling after each withdrawal unregisters events that nobody else wants while this module
  // may still be the leader.
  for (CrossAddonRegistration* r = participant->registrations; r != nullptr; r = r->next) {
    r->wanted = 0;
    Reconcile(header);
  }
  if (participant->use_count > 1) {
    --participant->use_count;
    return false;
  }
  participant->use_count = 0;
  // Handlers that other modules want are still registered if this one leads. They must come out
  // too, because the module's code may be unloaded after leaving.
  UnregisterAll(*participant);
  for (CrossAddonRegistration* r = participant->registrations; r != nullptr; r = r->next) r->wanted = 0;
  // Cleared before the election so that this participant cannot be chosen again. Its record
  // remains in the list for a later Join.
  participant->active = 0;
  Elect(header);
  Reconcile(header);
  object.participant = nullptr;
  // The module holds nothing of the object any more.
  return Release(object);
}

bool IsLeader(const CrossAddonObject& object) {
  const CrossAddonParticipant* participant = object.participant;
  return participant != nullptr && participant->active != 0 && object.header != nullptr &&
         object.header->leader == participant;
}

bool AnyActive(const CrossAddonObject& object) {
  if (object.header == nullptr) return false;
  for (const CrossAddonParticipant* p = object.header->participants; p != nullptr; p = p->next) {
    if (p->active != 0) return true;
  }
  return false;
}

void RegisterWithHost(uint32_t event, void* handler) { binding::RegisterEvent(event, handler); }
void UnregisterWithHost(uint32_t event, void* handler) { binding::UnregisterEvent(event, handler); }

}  // namespace vantor::utils::cross_addon
