// GetPeakNits on the Windows code path: the add-on's DXGI query runs against
// COM objects of our own whose vtables are laid out by the SDK's C interface
// declarations (IDXGISwapChain4, IDXGIOutput6). Slots the query must not use
// point to a stub that counts the call.
#define CINTERFACE
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "binding/host_binding.hpp"
#include "platform/dxgi.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/fake_dxgi.hpp"
#include "utils/swapchain/swapchain.hpp"

namespace {

namespace host = vantor::host;
using vantor::testhost::FakeDevice;
using vantor::testhost::FakeSwapchain;
using vantor::testhost::TestHost;
using vantor::utils::swapchain::GetPeakNits;
using vantor::wine_tests::FakeOutput;
using vantor::wine_tests::FakeSwapChain;
using vantor::wine_tests::unexpected_calls;

// Checks what GetPeakNits returns and logs for HDR and SDR outputs, for a failure at each step of
// the query, and for graphics APIs other than D3D11 and D3D12. Each test links a fake output to a
// fake DXGI swap chain and hands that to the host's swapchain through SetNative. The result and
// the test host's log are then compared, with the reference counts where DXGI is queried. The
// fixture zeroes the shared counter of unexpected calls before each test and checks it afterwards.
class WinePeakNits : public ::testing::Test {
 protected:
  void SetUp() override {
    vantor::binding::ResetForTesting();
    unexpected_calls = 0;
  }
  void TearDown() override {
    // Fails a test that reached a stubbed slot, even when its result and log were right.
    EXPECT_EQ(unexpected_calls, 0);
    vantor::binding::ResetForTesting();
  }

  TestHost test_host_;
};

TEST_F(WinePeakNits, HdrOutputGivesItsPeakAndSdrOutputTheDebugLine) {
  struct Case {
    DXGI_COLOR_SPACE_TYPE color_space;
    float max_luminance;
    bool valid;
    const char* line;
  };
  // Both PQ and linear scRGB count as HDR, and 800.4 must come back unrounded. The SDR enum value
  // is 0, hence "Color Space: 0" in the expected line.
  const Case cases[] = {
      {DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020, 800.4f, true, nullptr},
      {DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709, 1200.0f, true, nullptr},
      {DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709, 300.0f, false, "GetPeakNits(Not HDR Color Space: 0, Peak Nits: 300)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color_space);
    // The host outlives the loop, so without this the log would still hold lines of earlier cases.
    test_host_.ClearLog();
    FakeOutput output;
    output.desc.ColorSpace = c.color_space;
    output.desc.MaxLuminance = c.max_luminance;
    FakeSwapChain dxgi(&output);
    FakeDevice device(host::device_api::d3d12);
    FakeSwapchain swapchain(device, 2, host::resource_desc{});
    swapchain.SetNative(dxgi.Native());

    const auto peak = GetPeakNits(&swapchain);
    EXPECT_EQ(peak.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(peak.nits, c.max_luminance);
      EXPECT_TRUE(test_host_.log().empty());
    } else {
      ASSERT_EQ(test_host_.log().size(), 1u);
      EXPECT_EQ(test_host_.log()[0].level, 4);
      EXPECT_EQ(test_host_.log()[0].text, c.line);
    }
    // Back at 1 means the query released each reference it took; a leaked one would leave 2.
    EXPECT_EQ(dxgi.references, 1);
    EXPECT_EQ(output.references, 1);
  }
}

TEST_F(WinePeakNits, EachFailureHasItsLineAndEveryInterfaceIsReleased) {
  struct Case {
    const char* name;
    void (*arrange)(FakeSwapChain&, FakeOutput&);
    const char* line;
  };
  // In the order of the query's steps: each case breaks one step while those before it still
  // succeed.
  const Case cases[] = {
      {"no IDXGISwapChain4", [](FakeSwapChain& s, FakeOutput&) { s.refuse_swapchain4 = true; },
       "GetDirectXOutputDesc1(Failed to get native swap chain)"},
      {"no containing output", [](FakeSwapChain& s, FakeOutput&) { s.output = nullptr; },
       "GetDirectXOutputDesc1(Failed to get containing output)"},
      {"no IDXGIOutput6", [](FakeSwapChain&, FakeOutput& o) { o.refuse_output6 = true; },
       "GetDirectXOutputDesc1(Failed to query output6)"},
      {"GetDesc1 fails", [](FakeSwapChain&, FakeOutput& o) { o.fail_desc = true; },
       "GetDirectXOutputDesc1(Failed to get output desc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_host_.ClearLog();
    FakeOutput output;
    // A valid HDR peak, so only the arranged failure can make the result invalid.
    output.desc.ColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
    output.desc.MaxLuminance = 1000.0f;
    FakeSwapChain dxgi(&output);
    c.arrange(dxgi, output);
    FakeDevice device(host::device_api::d3d11);
    FakeSwapchain swapchain(device, 1, host::resource_desc{});
    swapchain.SetNative(dxgi.Native());

    EXPECT_FALSE(GetPeakNits(&swapchain).valid);
    // Exactly one line, because the query stops at its first failure and logs nothing about the
    // colour space.
    ASSERT_EQ(test_host_.log().size(), 1u);
    EXPECT_EQ(test_host_.log()[0].level, 1);
    EXPECT_EQ(test_host_.log()[0].text, c.line);
    EXPECT_EQ(dxgi.references, 1);
    EXPECT_EQ(output.references, 1);
  }
}

TEST_F(WinePeakNits, OtherApisNeverReachDxgi) {
  FakeOutput output;
  output.desc.ColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
  FakeSwapChain dxgi(&output);
  // The other tests need this slot to work; here a call to it counts as unexpected, so TearDown
  // fails the test if the query even starts.
  dxgi.vtbl.QueryInterface = [](IDXGISwapChain4*, REFIID, void**) -> HRESULT {
    ++unexpected_calls;
    return E_NOINTERFACE;
  };
  for (host::device_api api : {host::device_api::vulkan, host::device_api::d3d9, host::device_api::opengl}) {
    FakeDevice device(api);
    FakeSwapchain swapchain(device, 1, host::resource_desc{});
    swapchain.SetNative(dxgi.Native());
    EXPECT_FALSE(GetPeakNits(&swapchain).valid);
  }
  // The log is not cleared inside the loop, so this covers all three APIs: they are turned away
  // silently, unlike the failures above.
  EXPECT_TRUE(test_host_.log().empty());
}

}  // namespace
