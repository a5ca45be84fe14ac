// The shared registry with the real kernel objects: two copies of a small
// member of the add-on family (registry_probe_a.dll and registry_probe_b.dll,
// each attaching PipelineUtil when loaded) in this process, which plays the
// host. Checks who leads, whose handlers the host holds, the order of the
// hand-over, and that both copies work on one header and one block.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/module_of.hpp"
#include "tests/wine/wine_paths.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"

namespace {

namespace host = vantor::host;
namespace cross_addon = vantor::utils::cross_addon;
using host::Event;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

std::wstring ProbePath(const wchar_t* file) {
  const char* dir = std::getenv("VANTOR_REGISTRY_PROBES");
  return (dir != nullptr ? vantor::wine_tests::WindowsPath(dir) : std::wstring(L".")) + L"\\" + file;
}

using vantor::wine_tests::ModuleOf;

// The modules whose handlers the host holds for an event, in order.
std::vector<HMODULE> HandlerModules(const TestHost& host, Event event) {
  std::vector<HMODULE> modules;
  for (void* handler : host.Handlers(static_cast<uint32_t>(event))) modules.push_back(ModuleOf(handler));
  return modules;
}

// PipelineUtil's header, read through its named mapping as any module would.
class SharedHeader {
 public:
  SharedHeader() {
    const std::wstring name =
        cross_addon::ObjectName(cross_addon::ids::kPipelineUtil, L"Mapping", ::GetCurrentProcessId());
    mapping_ = ::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping_ != nullptr) view_ = ::MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, sizeof(void*));
  }
  ~SharedHeader() {
    if (view_ != nullptr) ::UnmapViewOfFile(view_);
    if (mapping_ != nullptr) ::CloseHandle(mapping_);
  }
  const cross_addon::CrossAddonHeader* get() const {
    return view_ != nullptr ? *static_cast<cross_addon::CrossAddonHeader* const*>(view_) : nullptr;
  }
  std::vector<const cross_addon::CrossAddonParticipant*> Participants() const {
    std::vector<const cross_addon::CrossAddonParticipant*> list;
    for (auto* p = get()->participants; p != nullptr; p = p->next) list.push_back(p);
    return list;
  }

 private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Index of the first and last host call with this text at or after `from`.
std::pair<long, long> CallSpan(const TestHost& host, const std::string& text, size_t from) {
  long first = -1, last = -1;
  for (size_t i = from; i < host.calls().size(); ++i) {
    if (host.calls()[i] != text) continue;
    if (first < 0) first = static_cast<long>(i);
    last = static_cast<long>(i);
  }
  return {first, last};
}

// An earlier test of this process may still hold the object open (it is
// freed only when the family's last participant leaves); the leader is then
// whichever active participant has the smaller id. In a fresh process it is
// the first copy.
TEST(WineCrossAddon, SecondCopyJoinsTheLeadersObjectAndTakesOverWhenItLeaves) {
  TestHost host;
  const bool fresh = SharedHeader().get() == nullptr;
  HMODULE a = ::LoadLibraryW(ProbePath(L"registry_probe_a.dll").c_str());
  ASSERT_NE(a, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  EXPECT_EQ(HandlerModules(host, Event::init_pipeline), std::vector<HMODULE>{a});
  EXPECT_TRUE(host.Handlers(static_cast<uint32_t>(Event::create_pipeline)).empty());  // nobody wants it yet

  SharedHeader header;
  ASSERT_NE(header.get(), nullptr);
  const cross_addon::CrossAddonHeader* created = header.get();
  if (fresh) {
    EXPECT_TRUE(host.HasLogLine("PipelineUtil attached."));
    EXPECT_EQ(header.Participants().size(), 1u);
  }

  HMODULE b = ::LoadLibraryW(ProbePath(L"registry_probe_b.dll").c_str());
  ASSERT_NE(b, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  ASSERT_NE(a, b);
  // The existing mapping was reused: one header, one block for both copies.
  EXPECT_EQ(header.get(), created);
  using SharedFn = void* (*)();
  EXPECT_EQ(Export<SharedFn>(a, "ProbeSharedPipelines")(), created->data);
  EXPECT_EQ(Export<SharedFn>(b, "ProbeSharedPipelines")(), created->data);

  // Two active participants, one per copy (told apart by the module their
  // key lies in); the one with the smaller id leads.
  std::vector<const cross_addon::CrossAddonParticipant*> active;
  for (const auto* p : header.Participants()) {
    if (p->active != 0) active.push_back(p);
  }
  ASSERT_EQ(active.size(), 2u);
  const auto* first = active[0]->id < active[1]->id ? active[0] : active[1];
  const auto* second = first == active[0] ? active[1] : active[0];
  EXPECT_EQ(created->leader, first);
  const HMODULE leader = ModuleOf(first->key);
  const HMODULE follower = ModuleOf(second->key);
  ASSERT_TRUE((leader == a && follower == b) || (leader == b && follower == a));
  if (fresh) {
    EXPECT_EQ(leader, a);
    EXPECT_LT(first->id, second->id);
  }
  EXPECT_EQ(HandlerModules(host, Event::init_pipeline), std::vector<HMODULE>{leader});

  // An event only the follower wants is registered once, with the leader's handler.
  Export<void (*)(int)>(follower, "ProbeWantCreatePipeline")(1);
  EXPECT_EQ(HandlerModules(host, Event::create_pipeline), std::vector<HMODULE>{leader});

  // The leader leaves: its handlers are unregistered first, then the
  // follower's are registered, once, for every event that is still wanted.
  const size_t mark = host.calls().size();
  ASSERT_TRUE(::FreeLibrary(leader));
  const Event wanted[] = {Event::destroy_device, Event::init_pipeline, Event::create_pipeline,
                          Event::destroy_pipeline};
  long last_unregister = -1, first_register = static_cast<long>(host.calls().size());
  for (Event e : wanted) {
    SCOPED_TRACE(std::string(host::EventName(e)));
    EXPECT_EQ(HandlerModules(host, e), std::vector<HMODULE>{follower});
    const auto n = std::to_string(static_cast<uint32_t>(e));
    const auto unregistered = CallSpan(host, "ReShadeUnregisterEvent(" + n + ")", mark);
    const auto registered = CallSpan(host, "ReShadeRegisterEvent(" + n + ")", mark);
    ASSERT_GE(unregistered.first, 0);
    ASSERT_GE(registered.first, 0);
    EXPECT_EQ(registered.first, registered.second);
    last_unregister = std::max(last_unregister, unregistered.second);
    first_register = std::min(first_register, registered.first);
  }
  EXPECT_LT(last_unregister, first_register);
  EXPECT_EQ(header.get(), created);
  EXPECT_EQ(first->active, 0);
  EXPECT_EQ(created->leader, second);

  // The follower carries on alone with the shared block.
  {
    FakeDevice device(host::device_api::d3d12);
    const auto code = vantor::testhost::ShaderCodeWithCrc(0x600DF00D);
    host::shader_desc shader;
    shader.code = code.data();
    shader.code_size = code.size();
    const host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &shader};
    const host::pipeline p{0x7E57};
    Fire<Event::create_pipeline>(host, static_cast<host::Device*>(&device), host::pipeline_layout{}, 1u, &subobject);
    Fire<Event::init_pipeline>(host, static_cast<host::Device*>(&device), host::pipeline_layout{}, 1u, &subobject, p);
    using HasFn = int (*)(uint64_t);
    EXPECT_EQ(Export<HasFn>(follower, "ProbeHasPipeline")(p.handle), 1);
    Fire<Event::destroy_pipeline>(host, static_cast<host::Device*>(&device), p);
    EXPECT_EQ(Export<HasFn>(follower, "ProbeHasPipeline")(p.handle), 0);
  }

  // The last participant leaves: the object is freed and the mapping's
  // pointer cleared, though this test still holds a view of it.
  ASSERT_TRUE(::FreeLibrary(follower));
  EXPECT_TRUE(host.handlers().empty());
  EXPECT_EQ(header.get(), nullptr);
}

}  // namespace
