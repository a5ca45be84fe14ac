// The real DLL's settings page under Wine: the overlay is registered as
// "Vantor", its rows are drawn through the host's ImGui table, and a scripted
// edit lands in the host's INI file and survives a restart of the host.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testhost/testhost.hpp"
#include "tests/wine/settings_page.hpp"
#include "tests/wine/wine_paths.hpp"

namespace {

using vantor::testhost::Options;
using vantor::testhost::TestHost;

using vantor::wine_tests::AddonPath;
using vantor::wine_tests::ReadFile;
using vantor::wine_tests::SliderText;

// Each reset button asks GetCursorPos where its row is and sits 2 px lower
// (half the difference of the row's 16 px font and the button's 12 px). The
// ImVec2 comes back through the host's return convention (a hidden pointer): a
// value read the wrong way shows up here as a wrong position.
void ExpectResetButtonsBesideTheirRows(const vantor::testhost::ImGuiRecorder& ui) {
  std::string asked;
  size_t moves = 0;
  for (const auto& call : ui.calls()) {
    if (call.name == "GetCursorPos") asked = call.text.substr(call.text.find(" -> ") + 4);
    if (call.name != "SetCursorPos" || asked.empty()) continue;
    float x = 0.0f, y = 0.0f, set_x = 0.0f, set_y = 0.0f;
    ASSERT_EQ(std::sscanf(asked.c_str(), "%f, %f", &x, &y), 2) << asked;
    ASSERT_EQ(std::sscanf(call.text.c_str(), "SetCursorPos(%f, %f)", &set_x, &set_y), 2) << call.text;
    EXPECT_EQ(set_x, x) << call.text;
    EXPECT_EQ(set_y, y + 2.0f) << call.text;
    asked.clear();
    ++moves;
  }
  EXPECT_GT(moves, 0u);
}

TEST(WineSettings, OverlayDrawsItsRowsAndAnEditSurvivesARestartOfTheHost) {
  const std::string ini = (std::filesystem::temp_directory_path() / "vantor-wine-settings.ini").string();
  std::filesystem::remove(ini);
  Options options;
  options.config_path = ini;

  {
    TestHost host(options);
    HMODULE module = ::LoadLibraryW(AddonPath().c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
    ASSERT_EQ(host.overlays().size(), 1u);
    EXPECT_EQ(host.overlays()[0].title, "Vantor");
    EXPECT_TRUE(ReadFile(ini).empty());  // a first start writes nothing

    auto& ui = host.imgui_recorder();
    ui.DrawFrame(host);
    EXPECT_TRUE(ui.errors().empty());
    ExpectResetButtonsBesideTheirRows(ui);
    EXPECT_TRUE(ui.Find("SliderInt", "Preset"));
    EXPECT_EQ(SliderText(host, "Peak Brightness"), "SliderFloat(Peak Brightness, 1000, 48, 4000, %.0f, 0x0)");
    EXPECT_EQ(SliderText(host, "Paper White"), "SliderFloat(Paper White, 196, 50, 500, %.0f nits, 0x0)");
    EXPECT_TRUE(ui.Find("Button", "Reset All"));
    std::vector<std::string> sections;
    for (const auto& call : ui.Calls("TreeNodeEx")) sections.push_back(call.label);
#if VANTOR_BUILT_WITH_LINKS
    EXPECT_EQ(sections.size(), 8u);
#else
    // Built without link addresses (the default): no "Links" section and no link button.
    EXPECT_EQ(sections, (std::vector<std::string>{"Tone Mapping", "Color Grading", "Tone Mapping", "Scene Grading",
                                                  "Options", "About", "Analysis"}));
    for (const char* link : {"Vantor Discord", "Nitlab Discord", "More Mods", "Github", "Corwen's Ko-Fi",
                             "Brightwick's Ko-Fi"}) {
      EXPECT_FALSE(ui.Find("Button", link)) << link;
    }
#endif

    ui.MoveSlider("UI Brightness", 250.0f);
    ui.DrawFrame(host);
    EXPECT_TRUE(ui.unmatched_actions().empty());
    const std::string file = ReadFile(ini);
    EXPECT_NE(file.find("[vantor-preset1]"), std::string::npos) << file;
    EXPECT_NE(file.find("ToneMapUINits=250\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[vantor]\nSettingsMode=0\n"), std::string::npos) << file;

    ASSERT_TRUE(::FreeLibrary(module));
    EXPECT_TRUE(host.overlays().empty());
  }
  {
    TestHost restarted(options);
    HMODULE module = ::LoadLibraryW(AddonPath().c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
    restarted.imgui_recorder().DrawFrame(restarted);
    EXPECT_EQ(SliderText(restarted, "UI Brightness"), "SliderFloat(UI Brightness, 250, 48, 500, %.0f, 0x0)");
    EXPECT_TRUE(restarted.imgui_recorder().Find("SliderInt", "Preset")->text.find("Preset #1") != std::string::npos);
    ASSERT_TRUE(::FreeLibrary(module));
    EXPECT_TRUE(restarted.overlays().empty());
  }
  std::filesystem::remove(ini);
}

}  // namespace
