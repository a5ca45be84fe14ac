// The real DLL under Wine: the display's reported peak becomes Peak
// Brightness's reset target only when it is a usable answer, kept inside the
// slider; a "nan" typed into the overlay changes nothing in the INI file.
#define CINTERFACE
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/fake_dxgi.hpp"
#include "tests/wine/settings_page.hpp"
#include "tests/wine/wine_paths.hpp"
#include "utils/settings/overlay.hpp"

namespace {

namespace host = vantor::host;
using host::Event;
using vantor::testhost::FakeDevice;
using vantor::testhost::FakeSwapchain;
using vantor::testhost::Fire;
using vantor::testhost::TestHost;
using vantor::wine_tests::AddonPath;
using vantor::wine_tests::ConfigFileTest;
using vantor::wine_tests::ReadFile;
using vantor::wine_tests::SliderText;
using vantor::wine_tests::FakeOutput;
using vantor::wine_tests::FakeSwapChain;

// Every test here uses the same file name in the temporary folder, so each relies on the base
// class removing it before and after; two of them running at once would overwrite each other's
// settings.
class WineSettingsInput : public ConfigFileTest {
 protected:
  WineSettingsInput() : ConfigFileTest("vantor-wine-settings-input.ini") {}
};

TEST_F(WineSettingsInput, ReportedPeakOfZeroOrAboveTheSliderGivesAResetTargetInsideIt) {
  struct Case {
    float reported;
    const char* reset_to;
  };
  // A reported 0 is no usable peak, so the reset target stays at the default 1000; a reported
  // 10000 is usable but lies above the slider's upper end, so it becomes 4000.
  for (const Case c : {Case{0.0f, "1000"}, Case{10000.0f, "4000"}}) {
    SCOPED_TRACE(c.reported);
    // SetUp runs once per test, not once per case: without this the second case would start from
    // the values that the first one stored.
    std::filesystem::remove(ini_);
    TestHost host(options_);
    // The host must already exist here, because the add-on refuses to load into a process without
    // one.
    HMODULE module = ::LoadLibraryW(AddonPath().c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
    {
      // These objects hold pointers to one another and live only in this block. destroy_swapchain
      // is therefore fired before the block ends, and the reported peak has to outlive the swap
      // chain for the checks below.
      FakeOutput output;
      output.desc.ColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
      output.desc.MaxLuminance = c.reported;
      FakeSwapChain dxgi(&output);
      FakeDevice device(host::device_api::d3d12);
      FakeSwapchain swapchain(device, 2, host::resource_desc{});
      swapchain.SetNative(dxgi.Native());
      host::Swapchain* s = &swapchain;
      Fire<Event::init_swapchain>(host, s, false);
      Fire<Event::destroy_swapchain>(host, s, false);
    }
    auto& ui = host.imgui_recorder();
    // 2000 is neither expected target, so a reset that did nothing could not pass.
    ui.MoveSlider("Peak Brightness", 2000.0f);
    ui.DrawFrame(host);
    ui.PressButton("Reset All");
    ui.DrawFrame(host);
    // The button press takes effect while the previous frame is drawn; this further frame shows
    // the slider with the value it has afterwards.
    ui.DrawFrame(host);
    EXPECT_TRUE(ui.errors().empty());
    EXPECT_EQ(SliderText(host, "Peak Brightness"),
              std::string("SliderFloat(Peak Brightness, ") + c.reset_to + ", 48, 4000, %.0f, 0x0)");
    const std::string file = ReadFile(ini_);
    EXPECT_NE(file.find(std::string("ToneMapPeakNits=") + c.reset_to + "\n"), std::string::npos) << file;
    // Windows counts loads of a module, so without this the next case would get the module still
    // loaded, with its statics from this case.
    ASSERT_TRUE(::FreeLibrary(module));
  }
}

// The status line at the top of the page, from the host's swap chain (its
// colour space, slot 9) and the display's answer through DXGI: HDR10 and the
// reported peak, and a notice while Peak Brightness differs from that peak,
// gone once the row's reset button is pressed.
TEST_F(WineSettingsInput, StatusLineShowsTheSwapChainsColourSpaceAndTheReportedPeak) {
  TestHost host(options_);
  HMODULE module = ::LoadLibraryW(AddonPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  auto& ui = host.imgui_recorder();
  // Draws a new frame, which also carries out queued actions, and returns the first wrapped text
  // that begins with `start`. rfind with position 0 can match only at the beginning, so it serves
  // as a prefix test.
  auto status = [&](const std::string& start) {
    ui.DrawFrame(host);
    for (const auto& call : ui.Calls("TextWrapped")) {
      if (call.label.rfind(start, 0) == 0) return call.label;
    }
    return std::string("(not drawn)");
  };
  EXPECT_EQ(status("Output: ").rfind("Output: no swap chain yet  |  Display peak: not reported  |  Vantor ", 0), 0u);
  {
    FakeOutput output;
    output.desc.ColorSpace = DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
    output.desc.MaxLuminance = 600.0f;
    FakeSwapChain dxgi(&output);
    FakeDevice device(host::device_api::d3d12);
    FakeSwapchain swapchain(device, 2, host::resource_desc{});
    swapchain.SetNative(dxgi.Native());
    swapchain.SetColorSpace(host::color_space::hdr10_st2084);
    host::Swapchain* s = &swapchain;
    Fire<Event::init_swapchain>(host, s, false);
    Fire<Event::destroy_swapchain>(host, s, false);
  }
  // The swap chain is already destroyed, yet the line keeps its last known colour space and peak.
  EXPECT_EQ(status("Output: ").rfind("Output: HDR10  |  Display peak: 600 nits  |  Vantor ", 0), 0u);
  EXPECT_EQ(status("Peak Brightness is"),
            "Peak Brightness is 1000 nits, the display reports 600 nits: the round reset button beside Peak "
            "Brightness sets 600 nits.");
  ui.PressButton(std::string("##ResetToneMapPeakNits/") + vantor::utils::settings::kResetIcon);
  ui.DrawFrame(host);
  // An action left over would mean that no drawn button had this label, which tells a wrong label
  // apart from a reset that failed.
  EXPECT_TRUE(ui.unmatched_actions().empty());
  EXPECT_EQ(status("Peak Brightness is"), "(not drawn)");
  EXPECT_EQ(SliderText(host, "Peak Brightness"), "SliderFloat(Peak Brightness, 600, 48, 4000, %.0f, 0x0)");
  ASSERT_TRUE(::FreeLibrary(module));
}

TEST_F(WineSettingsInput, TypedNanChangesNothingInTheConfigurationFile) {
  TestHost host(options_);
  HMODULE module = ::LoadLibraryW(AddonPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  auto& ui = host.imgui_recorder();
  ui.MoveSlider("Gamma Fix", 2.2f);  // a stored file to compare against
  ui.DrawFrame(host);
  const std::string before = ReadFile(ini_);
  // If nothing had been stored, the comparison below could pass with two empty files.
  ASSERT_NE(before.find("GammaFix=2.2\n"), std::string::npos) << before;

  // NaN makes every ordered comparison false, so a check such as "below minimum or above maximum"
  // would let it through.
  ui.MoveSlider("Gamma Fix", std::numeric_limits<float>::quiet_NaN());  // ctrl+click, "nan"
  ui.DrawFrame(host);
  EXPECT_TRUE(ui.unmatched_actions().empty());
  ui.DrawFrame(host);
  EXPECT_EQ(ReadFile(ini_), before);
  EXPECT_EQ(SliderText(host, "Gamma Fix"), "SliderFloat(Gamma Fix, 2.2, 0, 2.8, %.2f, 0x0)");
  ASSERT_TRUE(::FreeLibrary(module));
}

}  // namespace
