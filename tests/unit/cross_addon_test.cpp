#include "utils/cross_addon/cross_addon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "utils/cross_addon/ids.hpp"

namespace {

namespace ca = vantor::utils::cross_addon;
using vantor::host::Guid;

// Every host registration the registry makes, in order.
std::vector<std::string> host_calls;
void RecordRegister(uint32_t event, void* handler) {
  host_calls.push_back("register " + std::to_string(event) + " " + static_cast<const char*>(handler));
}
void RecordUnregister(uint32_t event, void* handler) {
  host_calls.push_back("unregister " + std::to_string(event) + " " + static_cast<const char*>(handler));
}

int initialised_blocks = 0, finalised_blocks = 0;
void CountingInitialiser(void* data) {
  ++initialised_blocks;
  static_cast<uint32_t*>(data)[0] = 0xC0FFEE;
}
void CountingFinaliser(void* data) {
  if (static_cast<uint32_t*>(data)[0] == 0xC0FFEE) ++finalised_blocks;
}

// Handlers are only compared and passed on; names make the call log readable.
char kHandlerA1[] = "A1", kHandlerA2[] = "A2", kHandlerB1[] = "B1", kHandlerB2[] = "B2";
// Two module identities, as two add-on DLLs would have.
const char module_a = 0, module_b = 0;

class CrossAddon : public ::testing::Test {
 protected:
  void SetUp() override {
    host_calls.clear();
    initialised_blocks = 0;
    finalised_blocks = 0;
    // A fresh identifier per test: an object some test leaves open stays.
    static uint32_t next = 0x51000000;
    kind_ = {Guid{++next, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}, 64, &CountingInitialiser, &CountingFinaliser};
  }
  void Want(ca::CrossAddonObject& object, uint32_t event, char* handler, bool wanted, const void* module) {
    ca::Want(object, event, handler, &RecordRegister, &RecordUnregister, wanted, module);
  }
  ca::SharedObjectKind kind_{};
};

TEST_F(CrossAddon, ObjectNamesFollowTheFamilyFormat) {
  EXPECT_EQ(ca::ObjectName(ca::ids::kPipelineUtil, L"Mapping", 1234),
            L"Local\\Vantor.CrossAddon.1234.Mapping.A92DFF63BB92454380AA3948B089F964");
  EXPECT_EQ(ca::ObjectName(ca::ids::kPipelineLayoutUtil, L"Mutex", 7),
            L"Local\\Vantor.CrossAddon.7.Mutex.080A74F29A2A4AF6BB2C8D083E0A354D");
}

TEST_F(CrossAddon, SingleAddonCreatesTheObjectLeadsAndRegistersWhatItWants) {
  ca::CrossAddonObject a(&kind_);
  EXPECT_FALSE(ca::IsLeader(a));
  EXPECT_TRUE(ca::Join(a, &module_a));
  ASSERT_NE(a.header, nullptr);
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(a.header->data, a.data);
  EXPECT_EQ(*a.view, a.header);  // the mapping holds the header's address
  EXPECT_EQ(static_cast<uint32_t*>(a.data)[0], 0xC0FFEEu);
  EXPECT_EQ(initialised_blocks, 1);
  EXPECT_TRUE(ca::IsLeader(a));
  EXPECT_EQ(a.participant->id, 1u);
  EXPECT_EQ(a.header->next_id, 2u);

  Want(a, 26, kHandlerA1, true, &module_a);
  Want(a, 27, kHandlerA2, false, &module_a);
  Want(a, 26, kHandlerA1, true, &module_a);  // the same wish again changes nothing
  EXPECT_EQ(host_calls, (std::vector<std::string>{"register 26 A1"}));
  int registrations = 0;
  for (auto* r = a.participant->registrations; r != nullptr; r = r->next) ++registrations;
  EXPECT_EQ(registrations, 2);

  Want(a, 27, kHandlerA2, true, &module_a);
  Want(a, 26, kHandlerA1, false, &module_a);
  EXPECT_EQ(host_calls, (std::vector<std::string>{"register 26 A1", "register 27 A2", "unregister 26 A1"}));

  ca::Leave(a, &module_a);
  EXPECT_FALSE(ca::IsLeader(a));
  EXPECT_EQ(host_calls.back(), "unregister 27 A2");
}

TEST_F(CrossAddon, SecondAddonReusesTheObjectAndTakesOverWhenTheLeaderLeaves) {
  ca::CrossAddonObject a(&kind_), b(&kind_);
  ASSERT_TRUE(ca::Join(a, &module_a));
  Want(a, 26, kHandlerA1, true, &module_a);
  Want(a, 27, kHandlerA2, false, &module_a);

  // B opens the existing mapping: same header, no second block.
  ASSERT_TRUE(ca::Join(b, &module_b));
  EXPECT_EQ(b.header, a.header);
  EXPECT_EQ(b.data, a.data);
  EXPECT_EQ(initialised_blocks, 1);
  EXPECT_EQ(b.participant->id, 2u);
  EXPECT_TRUE(ca::IsLeader(a));
  EXPECT_FALSE(ca::IsLeader(b));

  // An event only B wants is registered once, with the leader's handler.
  Want(b, 26, kHandlerB1, true, &module_b);
  Want(b, 27, kHandlerB2, true, &module_b);
  EXPECT_EQ(host_calls, (std::vector<std::string>{"register 26 A1", "register 27 A2"}));

  // A leaves: its handlers go first, then B's come in for every wanted event.
  host_calls.clear();
  ca::Leave(a, &module_a);
  // (Registrations are walked newest first.)
  EXPECT_EQ(host_calls, (std::vector<std::string>{"unregister 27 A2", "unregister 26 A1", "register 27 B2",
                                                   "register 26 B1"}));
  EXPECT_TRUE(ca::IsLeader(b));
  EXPECT_FALSE(ca::IsLeader(a));

  // A comes back: the same participant is found by its key and, with the
  // smaller id, leads again; B's handlers make way for A's.
  host_calls.clear();
  EXPECT_TRUE(ca::Join(a, &module_a));
  EXPECT_EQ(a.participant->id, 1u);
  EXPECT_TRUE(ca::IsLeader(a));
  EXPECT_EQ(host_calls, (std::vector<std::string>{"unregister 27 B2", "unregister 26 B1", "register 27 A2",
                                                   "register 26 A1"}));

  // B's wish for 27 ends: no active participant wants it any more.
  host_calls.clear();
  Want(b, 27, kHandlerB2, false, &module_b);
  EXPECT_EQ(host_calls, (std::vector<std::string>{"unregister 27 A2"}));

  host_calls.clear();
  ca::Leave(b, &module_b);
  ca::Leave(a, &module_a);
  EXPECT_EQ(host_calls, (std::vector<std::string>{"unregister 26 A1"}));
}

TEST_F(CrossAddon, UseCountGrowsOnlyWhenAnInactiveParticipantJoins) {
  ca::CrossAddonObject a(&kind_), b(&kind_);
  ASSERT_TRUE(ca::Join(b, &module_b));  // keeps the object while A comes and goes
  EXPECT_TRUE(ca::Join(a, &module_a));
  EXPECT_FALSE(ca::Join(a, &module_a));  // attached twice
  EXPECT_EQ(a.participant->use_count, 1u);
  auto* kept = a.participant;
  ca::CrossAddonHeader* header = a.header;
  ca::Leave(a, &module_a);  // detached once: inactive
  EXPECT_EQ(kept->active, 0);
  EXPECT_EQ(kept->use_count, 0u);
  EXPECT_EQ(a.participant, nullptr);
  EXPECT_FALSE(ca::IsLeader(a));
  ca::Leave(a, &module_a);  // a second leave finds nothing to do
  EXPECT_EQ(header->participants, kept);
  EXPECT_EQ(kept->next, b.participant);
  EXPECT_EQ(b.participant->next, nullptr);
  EXPECT_TRUE(ca::Join(a, &module_a));  // found again by its key, not duplicated
  EXPECT_EQ(a.participant, kept);
  EXPECT_EQ(kept->use_count, 1u);
  ca::Leave(a, &module_a);
  ca::Leave(b, &module_b);
}

// A module that leaves closes its view and handle of the mapping; the object
// stays for the modules still in it. The family's last participant to leave
// frees it (block finalised, the mapping's pointer cleared), so nothing of it
// outlives the mapping, and a module that only held it open notices.
TEST_F(CrossAddon, LeavingClosesTheModulesMappingAndTheLastLeaveFreesTheObject) {
  ca::CrossAddonObject a(&kind_), b(&kind_);
  ASSERT_TRUE(ca::Join(a, &module_a));
  ASSERT_TRUE(ca::Join(b, &module_b));
  ca::CrossAddonHeader* header = a.header;
  ca::Leave(a, &module_a);
  EXPECT_EQ(a.mapping, nullptr);
  EXPECT_EQ(a.view, nullptr);
  EXPECT_EQ(a.header, nullptr);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(*b.view, header);  // B's view still reads the header
  EXPECT_TRUE(ca::IsLeader(b));
  EXPECT_EQ(finalised_blocks, 0);

  // A joins again while B is in: the same header and participant.
  ASSERT_TRUE(ca::Join(a, &module_a));
  EXPECT_EQ(a.header, header);
  EXPECT_EQ(a.participant->id, 1u);

  // C only opens the object (as a registration before attaching does) and
  // keeps its view while the last participant leaves.
  ca::CrossAddonObject c(&kind_);
  ASSERT_TRUE(ca::Open(c));
  ca::Leave(a, &module_a);
  EXPECT_EQ(finalised_blocks, 0);
  ca::Leave(b, &module_b);
  EXPECT_EQ(b.mapping, nullptr);
  EXPECT_EQ(finalised_blocks, 1);
  EXPECT_EQ(*c.view, nullptr);

  // C's next use finds the pointer cleared and creates the object anew.
  ASSERT_TRUE(ca::Join(c, &module_a));
  EXPECT_EQ(initialised_blocks, 2);
  EXPECT_EQ(c.participant->id, 1u);
  ca::Leave(c, &module_a);
  EXPECT_EQ(finalised_blocks, 2);

  // A module that only opened the object and leaves frees it too.
  ca::CrossAddonObject d(&kind_);
  ASSERT_TRUE(ca::Open(d));
  EXPECT_EQ(initialised_blocks, 3);
  ca::Leave(d, &module_b);
  EXPECT_EQ(d.mapping, nullptr);
  EXPECT_EQ(finalised_blocks, 3);

  // Nobody holds the mapping any more: opening its name creates it afresh.
  vantor::platform::NamedMapping mapping = vantor::platform::OpenNamedMapping(
      ca::ObjectName(kind_.id, L"Mapping", vantor::platform::CurrentProcessId()), sizeof(void*));
  EXPECT_TRUE(mapping.created);
  vantor::platform::CloseNamedMapping(mapping);
}

// A module's utility tells from its leave whether the family has gone, to
// free what it keeps for live objects outside the shared block; only the
// leave that leaves no participant active is the last, whatever the order.
TEST_F(CrossAddon, LeaveTellsWhetherItWasTheFamilysLast) {
  for (bool leader_first : {true, false}) {
    ca::CrossAddonObject a(&kind_), b(&kind_);
    ASSERT_TRUE(ca::Join(a, &module_a));
    ASSERT_TRUE(ca::Join(b, &module_b));
    ca::CrossAddonObject& first = leader_first ? a : b;
    ca::CrossAddonObject& second = leader_first ? b : a;
    const void* first_module = leader_first ? &module_a : &module_b;
    const void* second_module = leader_first ? &module_b : &module_a;
    EXPECT_FALSE(ca::Leave(first, first_module)) << leader_first;
    EXPECT_FALSE(ca::Leave(first, first_module)) << leader_first;  // a second leave is no leave
    EXPECT_TRUE(ca::AnyActive(second));
    EXPECT_EQ(finalised_blocks, 0);
    EXPECT_TRUE(ca::Leave(second, second_module)) << leader_first;
    EXPECT_EQ(finalised_blocks, 1);
    finalised_blocks = 0;
  }

  // A module that only opened the object is not the last while another is
  // joined.
  ca::CrossAddonObject a(&kind_), c(&kind_);
  ASSERT_TRUE(ca::Join(a, &module_a));
  ASSERT_TRUE(ca::Open(c));
  EXPECT_FALSE(ca::Leave(c, &module_b));
  EXPECT_TRUE(ca::Leave(a, &module_a));
  EXPECT_EQ(finalised_blocks, 1);
}

// Registrations are per (event, handler): one add-on may serve one event with
// two handlers, and both are registered with the host and withdrawn at leave.
TEST_F(CrossAddon, OneAddonKeepsTwoHandlersForTheSameEvent) {
  ca::CrossAddonObject a(&kind_), b(&kind_);
  ASSERT_TRUE(ca::Join(a, &module_a));
  Want(a, 26, kHandlerA1, true, &module_a);
  Want(a, 26, kHandlerA2, true, &module_a);
  Want(a, 26, kHandlerA1, true, &module_a);  // found again, not added
  EXPECT_EQ(host_calls, (std::vector<std::string>{"register 26 A1", "register 26 A2"}));
  int registrations = 0;
  for (auto* r = a.participant->registrations; r != nullptr; r = r->next) ++registrations;
  EXPECT_EQ(registrations, 2);

  // Another add-on takes over with its own two handlers for the event.
  ASSERT_TRUE(ca::Join(b, &module_b));
  Want(b, 26, kHandlerB1, true, &module_b);
  Want(b, 26, kHandlerB2, true, &module_b);
  host_calls.clear();
  ca::Leave(a, &module_a);
  EXPECT_EQ(host_calls, (std::vector<std::string>{"unregister 26 A2", "unregister 26 A1", "register 26 B2",
                                                   "register 26 B1"}));
  host_calls.clear();
  ca::Leave(b, &module_b);
  EXPECT_EQ(host_calls, (std::vector<std::string>{"unregister 26 B2", "unregister 26 B1"}));
}

TEST_F(CrossAddon, WantWithoutAnObjectDoesNothing) {
  ca::CrossAddonObject none;  // no kind: cannot be opened
  EXPECT_FALSE(ca::Open(none));
  EXPECT_FALSE(ca::Join(none, &module_a));
  Want(none, 26, kHandlerA1, true, &module_a);
  ca::Leave(none, &module_a);
  EXPECT_FALSE(ca::IsLeader(none));
  EXPECT_TRUE(host_calls.empty());
}

}  // namespace
