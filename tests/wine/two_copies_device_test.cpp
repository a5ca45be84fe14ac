// Two copies of the real add-on (the built DLL under two file names) and one
// game device that lives through the unload of either copy. Each copy keeps
// its own data on the device: the copy that stays goes on injecting into the
// layouts the game creates after the other one left, and finds what it kept
// for the layouts it made before.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/two_copies.hpp"

namespace {

namespace host = vantor::host;
using host::Event;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;

// The game's tone-map layout; the add-on gives it a seventh parameter.
host::pipeline_layout CreateToneMapLayout(TestHost& host, FakeDevice& device) {
  return vantor::testhost::GameCreatePipelineLayout(host, device, vantor::wine_tests::ToneMapLayoutParams());
}

std::string Hex16(uint64_t v) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%016llx", static_cast<unsigned long long>(v));
  return buffer;
}

// Whether `module` logged a line that contains `text`.
bool Logged(const TestHost& host, HMODULE module, const std::string& text) {
  for (const auto& entry : host.log()) {
    if (entry.module == module && entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

bool AnyLogged(const TestHost& host, const std::string& text) {
  for (const auto& entry : host.log()) {
    if (entry.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(WineTwoCopiesDevice, TheStayingCopyKeepsItsDataOnALiveDevice) {
  for (int leaving : {0, 1}) {
    const int staying = 1 - leaving;
    SCOPED_TRACE(leaving == 0 ? "A (loaded first) unloads first" : "B (loaded second) unloads first");
    TestHost host;
    vantor::wine_tests::AddonCopies copies("device");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(copies.Load(i)) << ::GetLastError();

    FakeDevice device(host::device_api::d3d12);
    host::Device* d = &device;
    Fire<Event::init_device>(host, d);
    const host::pipeline_layout before = CreateToneMapLayout(host, device);
    EXPECT_EQ(device.FindPipelineLayout(before)->params.size(), 7u);

    ASSERT_TRUE(copies.Unload(leaving));
    host.ClearLog();

    // A layout made after the unload gets the slot from the copy that stays,
    // and that copy keeps what it made it with until the layout goes.
    const host::pipeline_layout after = CreateToneMapLayout(host, device);
    EXPECT_EQ(device.FindPipelineLayout(after)->params.size(), 7u);
    EXPECT_FALSE(AnyLogged(host, "Device data not found"));
    vantor::testhost::GameDestroyPipelineLayout(host, device, after);
    EXPECT_TRUE(
        Logged(host, copies.Module(staying), "mods::shader::OnDestroyPipelineLayout(" + Hex16(after.handle) + ")"));
    vantor::testhost::GameDestroyPipelineLayout(host, device, before);

    // Both copies gone with the device alive: neither left data on it.
    ASSERT_TRUE(copies.Unload(staying));
    EXPECT_EQ(device.PrivateDataCount(), 0u);
    EXPECT_TRUE(host.handlers().empty());
    Fire<Event::destroy_device>(host, d);
  }
}

}  // namespace
