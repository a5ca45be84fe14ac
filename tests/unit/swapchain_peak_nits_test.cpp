// GetPeakNits through the native backend's DXGI interfaces, played by fake COM
// objects that count their references and can fail at each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/host_binding.hpp"
#include "platform/dxgi.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/testhost.hpp"
#include "utils/swapchain/swapchain.hpp"

namespace {

namespace host = vantor::host;
namespace platform = vantor::platform;
namespace dxgi = vantor::platform::dxgi;
using vantor::testhost::FakeDevice;
using vantor::testhost::FakeSwapchain;
using vantor::testhost::TestHost;
using vantor::utils::swapchain::GetPeakNits;

// In this file only GetDesc1 returns this code. The other refusals answer kNoInterface or
// kNotFound, as each step needs.
constexpr dxgi::HResult kFail = static_cast<dxgi::HResult>(0x80004005);

// The count starts at 1, the test's own reference, and the object never deletes itself at zero. A
// test can therefore read the count after a call: 1 means balanced, 2 a missing Release, 0 one
// Release too many.
class FakeOutput final : public dxgi::Output6 {
 public:
  dxgi::HResult QueryInterface(const dxgi::Iid& iid, void** object) override {
    ++queries;
    *object = nullptr;
    // The out pointer is already null here, so a refused query leaves the caller nothing to
    // release. Refused queries still count in `queries`.
    if (refuse_output6 || iid != dxgi::kIidOutput6) return dxgi::kNoInterface;
    // As COM requires, a successful query hands the caller a reference of its own, which it must
    // release.
    AddRef();
    *object = static_cast<dxgi::Output6*>(this);
    return dxgi::kOk;
  }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  dxgi::HResult GetDesc1(platform::OutputDesc1* out) override {
    if (fail_desc) return kFail;
    *out = desc;
    return dxgi::kOk;
  }

  uint32_t references = 1;
  int queries = 0;
  bool refuse_output6 = false;
  bool fail_desc = false;
  platform::OutputDesc1 desc;
};

// Counts references the same way as FakeOutput. It borrows the output it points to, so the output
// must outlive it.
class FakeDxgiSwapChain final : public dxgi::SwapChain4 {
 public:
  // A null `containing` is allowed and makes GetContainingOutput answer kNotFound.
  explicit FakeDxgiSwapChain(FakeOutput* containing) : output(containing) {}
  dxgi::HResult QueryInterface(const dxgi::Iid& iid, void** object) override {
    ++queries;
    *object = nullptr;
    if (refuse_swapchain4 || iid != dxgi::kIidSwapChain4) return dxgi::kNoInterface;
    AddRef();
    *object = static_cast<dxgi::SwapChain4*>(this);
    return dxgi::kOk;
  }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  dxgi::HResult GetContainingOutput(dxgi::Unknown** out) override {
    *out = nullptr;
    if (output == nullptr) return dxgi::kNotFound;
    // This reference belongs to the caller and comes on top of the one a later query for Output6
    // takes.
    output->AddRef();
    *out = output;
    return dxgi::kOk;
  }

  FakeOutput* output;
  uint32_t references = 1;
  int queries = 0;
  bool refuse_swapchain4 = false;
};

// The object is converted to its Unknown base before it becomes an integer, so that reading the
// handle back as an Unknown pointer gives the right address.
uint64_t NativeOf(FakeDxgiSwapChain& swapchain) {
  return reinterpret_cast<uintptr_t>(static_cast<dxgi::Unknown*>(&swapchain));
}

class SwapchainPeakNits : public ::testing::Test {
 protected:
  void SetUp() override { vantor::binding::ResetForTesting(); }
  void TearDown() override { vantor::binding::ResetForTesting(); }

  TestHost test_host;
  FakeOutput output;
  FakeDxgiSwapChain dxgi_swapchain{&output};
};

// Colour spaces 12 and 1 count as HDR here, 0 and 13 do not, whatever luminance is reported:
// 1000.5 nits in space 13 is still invalid.
TEST_F(SwapchainPeakNits, HdrOutputsGiveTheirMaximumLuminanceAndOthersTheDebugLine) {
  struct Case {
    host::device_api api;
    uint32_t color_space;
    float max_luminance;
    bool valid;
    const char* log_line;  // null: no line
  };
  const Case cases[] = {
      {host::device_api::d3d12, 12, 800.4f, true, nullptr},
      {host::device_api::d3d11, 1, 1499.5f, true, nullptr},
      {host::device_api::d3d10, 12, 600.0f, true, nullptr},
      {host::device_api::d3d12, 0, 270.0f, false, "GetPeakNits(Not HDR Color Space: 0, Peak Nits: 270)"},
      {host::device_api::d3d11, 13, 1000.5f, false, "GetPeakNits(Not HDR Color Space: 13, Peak Nits: 1000.5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "api " << static_cast<uint32_t>(c.api) << " colour space " << c.color_space);
    // Cleared for each case, because the checks below count the lines of this case alone.
    test_host.ClearLog();
    FakeDevice device(c.api);
    FakeSwapchain swapchain(device, 2, host::resource_desc{});
    swapchain.SetNative(NativeOf(dxgi_swapchain));
    output.desc.color_space = c.color_space;
    output.desc.max_luminance = c.max_luminance;

    const auto peak = GetPeakNits(&swapchain);
    EXPECT_EQ(peak.valid, c.valid);
    if (c.valid) {
      // Exact equality: the peak is passed on unrounded, so 800.4 must not become 800.
      EXPECT_EQ(peak.nits, c.max_luminance);
    }
    if (c.log_line == nullptr) {
      EXPECT_TRUE(test_host.log().empty());
    } else {
      ASSERT_EQ(test_host.log().size(), 1u);
      EXPECT_EQ(test_host.log()[0].text, c.log_line);
      EXPECT_EQ(test_host.log()[0].level, 4);
    }
    // Both objects are shared by all the cases, so a reference leaked in one would also upset the
    // counts of the next.
    EXPECT_EQ(dxgi_swapchain.references, 1u);
    EXPECT_EQ(output.references, 1u);
  }
}

// The swap chain has a working native object and the display a filled-in description, so the
// invalid result comes from the API of the device and not from missing data.
TEST_F(SwapchainPeakNits, VulkanD3d9AndOpenGlAreInvalidWithoutTouchingDxgiOrLogging) {
  output.desc = {10, 12, 0.1f, 1000.0f, 600.0f};
  for (host::device_api api : {host::device_api::vulkan, host::device_api::d3d9, host::device_api::opengl}) {
    FakeDevice device(api);
    FakeSwapchain swapchain(device, 1, host::resource_desc{});
    swapchain.SetNative(NativeOf(dxgi_swapchain));
    EXPECT_FALSE(GetPeakNits(&swapchain).valid);
  }
  // Even a refused query would raise this count, so zero means the native swap chain was never
  // queried.
  EXPECT_EQ(dxgi_swapchain.queries, 0);
  EXPECT_TRUE(test_host.log().empty());
  EXPECT_FALSE(GetPeakNits(nullptr).valid);
}

// The cases follow the order of the steps: query the swap chain, get its output, query the output,
// read the description. Each breaks one step, so the steps before it succeed and hold references
// that must be given back.
TEST_F(SwapchainPeakNits, EachDxgiFailureHasItsOwnErrorLineAndReleasesWhatWasTaken) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they get the objects
    // to change as arguments.
    void (*arrange)(FakeDxgiSwapChain&, FakeOutput&);
    const char* line;
  };
  const Case cases[] = {
      {"no IDXGISwapChain4", [](FakeDxgiSwapChain& s, FakeOutput&) { s.refuse_swapchain4 = true; },
       "GetDirectXOutputDesc1(Failed to get native swap chain)"},
      {"no containing output", [](FakeDxgiSwapChain& s, FakeOutput&) { s.output = nullptr; },
       "GetDirectXOutputDesc1(Failed to get containing output)"},
      {"no IDXGIOutput6", [](FakeDxgiSwapChain&, FakeOutput& o) { o.refuse_output6 = true; },
       "GetDirectXOutputDesc1(Failed to query output6)"},
      {"GetDesc1 fails", [](FakeDxgiSwapChain&, FakeOutput& o) { o.fail_desc = true; },
       "GetDirectXOutputDesc1(Failed to get output desc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_host.ClearLog();
    // New objects for each case, since `arrange` leaves its refusal flag or null output set.
    FakeOutput failing_output;
    failing_output.desc = {10, 12, 0.1f, 1000.0f, 600.0f};
    FakeDxgiSwapChain failing_swapchain(&failing_output);
    c.arrange(failing_swapchain, failing_output);
    FakeDevice device(host::device_api::d3d12);
    FakeSwapchain swapchain(device, 1, host::resource_desc{});
    swapchain.SetNative(NativeOf(failing_swapchain));

    EXPECT_FALSE(GetPeakNits(&swapchain).valid);
    // Exactly one line: a failure must not also write the "Not HDR" debug line, which has level 4
    // instead of 1.
    ASSERT_EQ(test_host.log().size(), 1u);
    EXPECT_EQ(test_host.log()[0].text, c.line);
    EXPECT_EQ(test_host.log()[0].level, 1);
    EXPECT_EQ(failing_swapchain.references, 1u);
    // When GetDesc1 fails the output has been taken twice: 1, then 2 from GetContainingOutput,
    // then 3 from the query. Both must be released to get back to 1.
    EXPECT_EQ(failing_output.references, 1u);
  }

  // A swap chain without a native object fails at the first step.
  test_host.ClearLog();
  FakeDevice device(host::device_api::d3d11);
  FakeSwapchain swapchain(device, 1, host::resource_desc{});
  // A zero handle gives the same line as a swap chain that refuses the IDXGISwapChain4 query.
  swapchain.SetNative(0);
  EXPECT_FALSE(GetPeakNits(&swapchain).valid);
  EXPECT_TRUE(test_host.HasLogLine("GetDirectXOutputDesc1(Failed to get native swap chain)"));
}

}  // namespace
