// The settings panel, driven through the test host's ImGui recorder: what a
// frame draws, and what a user's edit, reset or preset change commits and saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/links.hpp"
#include "game/paper_white.hpp"
#include "platform/platform.hpp"
#include "settings_test_support.hpp"

namespace {

using namespace vantor::settings_test;
namespace settings = vantor::utils::settings;

// The paper-white conditions at a peak with the default Gamma Fix (2.4) and Night Black Fix (50).
vantor::game::OutputConditions DefaultConditions(float peak) { return vantor::game::ConditionsFor(peak, 2.4f, 0.5f); }
using vantor::utils::settings::kResetIcon;

// The largest size_t, which no index can reach. A loop that starts at kNone and runs while it is
// below the size does nothing.
constexpr size_t kNone = static_cast<size_t>(-1);

// Matches the whole recorded call with its arguments, so a changed range, format or flag makes the
// search fail. IndexOfName below matches the function's name alone.
size_t IndexOf(const std::vector<ImGuiCall>& calls, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].text == text) return i;
  }
  return kNone;
}

size_t IndexOfName(const std::vector<ImGuiCall>& calls, const std::string& name, size_t from = 0) {
  for (size_t i = from; i < calls.size(); ++i) {
    if (calls[i].name == name) return i;
  }
  return kNone;
}

// The reset buttons share one icon as their label, so the row's key in front of it is what singles
// one out.
std::string ResetTarget(const std::string& key) { return "##Reset" + key + "/" + kResetIcon; }

// The calls of one row: from its PushID to the next row's PushID ("##Key...").
std::vector<ImGuiCall> RowCalls(const std::vector<ImGuiCall>& calls, const std::string& id) {
  // The id is the row's key, or its label when it has no key, as with "Game Paper White". A row
  // that was not drawn gives an empty list, and the ASSERT_FALSE checks on empty() rely on this.
  const size_t begin = IndexOf(calls, "PushID(##Key" + id + ")");
  if (begin == kNone) return {};
  // Only a PushID whose label starts with "##Key" ends the row, so other ids pushed inside it stay
  // part of it. Whatever is drawn before a row's PushID, such as its tint, falls into the slice of
  // the row above.
  size_t end = begin + 1;
  while (end < calls.size() && !(calls[end].name == "PushID" && calls[end].label.rfind("##Key", 0) == 0)) ++end;
  return {calls.begin() + static_cast<std::ptrdiff_t>(begin), calls.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The panel of a build without link buttons (the links have tests of their own).
class Panel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(addon_.loaded()); }
  // The reference leads into the recorder, which holds the calls of the latest frame. Drawing
  // another frame changes what it shows, so a test that needs the older calls has to copy them
  // first, as RowCalls does.
  const std::vector<ImGuiCall>& Frame() {
    addon_.Frame();
    return addon_.ui().calls();
  }
  // Draws one frame and keeps just the configuration writes from the host calls made during it.
  std::vector<std::string> FrameWrites() {
    return ConfigWrites(addon_.CallsDuring([&] { addon_.Frame(); }));
  }
  // The order of these members matters. The links are in use before the addon is loaded, and since
  // members are destroyed in reverse, the addon goes before the guard and the links do.
  LinksInUse links_;
  GameStateGuard guard_;
  LoadedAddon addon_;
};

TEST_F(Panel, DrawsThePresetSelectorFirstAndEachSectionAsATreeNode) {
  const auto& calls = Frame();
  // Value 1 in the range 0 to 3, where 0 is Off and 1 to 3 are the presets.
  const size_t preset = IndexOf(calls, "SliderInt(Preset, 1, 0, 3, Preset #1, 0x80)");
  ASSERT_NE(preset, kNone);
  // Below the status line (drawn before the presets), above the first row of a preset.
  EXPECT_LT(IndexOf(calls, "PushID(##KeyStatus)"), preset);
  EXPECT_LT(preset, IndexOf(calls, "PushID(##KeyToneMapTypeV2)"));

  std::vector<std::string> sections;
  for (const auto& call : calls) {
    if (call.name == "TreeNodeEx") {
      EXPECT_EQ(call.text, "TreeNodeEx(" + call.label + ", 0x1020)");
      EXPECT_TRUE(call.result);
      sections.push_back(call.label);
    }
  }
  // A header is drawn where the section changes from one row to the next, so "Tone Mapping" comes
  // twice, split by "Color Grading". "Links" is missing because this fixture configures none.
  EXPECT_EQ(sections, (std::vector<std::string>{"Tone Mapping", "Color Grading", "Tone Mapping", "Scene Grading",
                                                "Options", "About", "Analysis"}));
  // The sections are all open here, so there must be one pop and one indent pair for each. A
  // missing one would leave ImGui's stacks unbalanced for what is drawn next.
  EXPECT_EQ(addon_.ui().Calls("TreePop").size(), sections.size());
  EXPECT_EQ(addon_.ui().Calls("Unindent").size(), sections.size());
  EXPECT_EQ(addon_.ui().Calls("Indent").size(), sections.size());

  const auto find = [&](const std::string& text) { return IndexOf(calls, text) != kNone; };
  EXPECT_TRUE(find("SliderInt(Tone Mapper, 1, 0, 1, Vanilla+, 0x80)"));
  EXPECT_TRUE(find("SliderFloat(Peak Brightness, 1000, 48, 4000, %.0f, 0x0)"));
  EXPECT_TRUE(find("SliderFloat(UI Brightness, 203, 48, 500, %.0f, 0x0)"));
  EXPECT_TRUE(find("SliderFloat(Game Paper White, 196, 50, 500, %.0f nits, 0x0)"));
  EXPECT_TRUE(find("SliderFloat(Paper White, 196, 50, 500, %.0f nits, 0x0)"));
  EXPECT_TRUE(find("SliderFloat(Gamma Fix, 2.4, 0, 2.8, %.2f, 0x0)"));
  EXPECT_TRUE(find("SliderFloat(Night Black Fix, 50, 0, 100, %.0f, 0x0)"));
  EXPECT_TRUE(find("Button(Reset All, 0, 0)"));
  EXPECT_TRUE(find("TextWrapped(Halcyon 2 Vantor HDR mod by Lumenfold)"));
  // The notice waits for a colour-table build.
  EXPECT_FALSE(addon_.ui().Find("TextWrapped", "Night black not updated yet: change the time of day in the game "
                                               "menu or reload a save to apply."));

  // Narrowed to the row's own calls, because buttons of other rows would otherwise answer the
  // search for a reset button below.
  const auto peak = RowCalls(calls, "ToneMapPeakNits");
  ASSERT_FALSE(peak.empty());
  EXPECT_NE(IndexOf(peak, "SetItemTooltip(Sets the brightest highlights in nits (measured output).\nWorks like the "
                          "PS5's HDR peak setting: the game's highlights and mid-tones rise with it.)"),
            kNone);
  // Peak Brightness cannot be reset until the display's peak is known.
  EXPECT_EQ(IndexOfName(peak, "Button"), kNone);
}

TEST_F(Panel, ARowThatIsNotEnabledShowsItsValueAndTooltipButCannotBeEdited) {
  // The action is queued and takes effect when the next frame draws the widget. A disabled widget
  // does not take it, and it then shows up in unmatched_actions().
  addon_.ui().MoveSlider("Game Paper White", 300.0f);
  const auto& calls = Frame();
  const auto row = RowCalls(calls, "Game Paper White");
  ASSERT_FALSE(row.empty());
  const auto slider = addon_.ui().Find("SliderFloat", "Game Paper White");
  ASSERT_TRUE(slider);
  EXPECT_TRUE(slider->disabled);
  EXPECT_NE(IndexOfName(row, "SetItemTooltip"), kNone);
  EXPECT_EQ(addon_.ui().unmatched_actions(), (std::vector<std::string>{"Game Paper White"}));
  EXPECT_EQ(RowLabelled("Game Paper White").value, 196.0f);
}

TEST_F(Panel, OffDisablesEveryRowHidesTheResetButtonsAndKeepsThePresetSliderUsable) {
  // Moving the slider to 0 selects Off in this frame. The checks look at the next one, which is
  // drawn with Off in force from its start.
  addon_.ui().MoveSlider("Preset", 0.0f);
  Frame();
  addon_.ui().MoveSlider("UI Brightness", 300.0f);
  const auto& calls = Frame();
  size_t widgets = 0;
  for (const auto& call : calls) {
    // The sliders and buttons are the widgets a user could change, so text rows are left out of
    // the check.
    if (call.name == "SliderFloat" || call.name == "SliderInt" || call.name == "Button") {
      if (call.label == "Preset") {
        EXPECT_FALSE(call.disabled);
        EXPECT_EQ(call.text, "SliderInt(Preset, 0, 0, 3, Off, 0x80)");
      } else if (call.label == "Analysis View") {
        EXPECT_FALSE(call.disabled);  // no preset stores it
      } else {
        EXPECT_TRUE(call.disabled) << call.text;
        ++widgets;
      }
      // With Off selected the reset buttons are not drawn at all, rather than drawn disabled.
      EXPECT_NE(call.label, kResetIcon);
    }
  }
  EXPECT_GE(widgets, 10u);  // the nine sliders and Reset All
  EXPECT_EQ(addon_.ui().unmatched_actions(), (std::vector<std::string>{"UI Brightness"}));
  // The refused edit leaves the shader's UI brightness at its default.
  EXPECT_EQ(Field(2), 203.0f);

  // Going back to preset 1 must enable the rows and bring the reset buttons back.
  addon_.ui().MoveSlider("Preset", 1.0f);
  Frame();
  EXPECT_FALSE(addon_.ui().Find("SliderFloat", "UI Brightness")->disabled);
  EXPECT_TRUE(addon_.ui().Find("Button", ResetTarget("ToneMapUINits")));
}

TEST_F(Panel, ResetButtonIsGreyAtTheDefaultAndAResetCommitsSavesAndRunsOnlyTheValueCallback) {
  Setting& ui_row = Row("ToneMapUINits");
  // The row belongs to a table that outlives this test, and the callbacks set here capture local
  // variables. The saved ones are put back at the end, so that no later edit calls into a finished
  // test.
  const auto saved_on_change = ui_row.on_change;
  const auto saved_on_change_value = ui_row.on_change_value;
  int on_change_calls = 0;
  std::vector<std::pair<float, float>> value_changes;
  ui_row.on_change = [&] { ++on_change_calls; };
  ui_row.on_change_value = [&](float previous, float current) { value_changes.emplace_back(previous, current); };

  // At the default: a disabled button in opaque greys, small and centred.
  auto row = RowCalls(Frame(), "ToneMapUINits");
  auto reset = addon_.ui().Find("Button", ResetTarget("ToneMapUINits"));
  ASSERT_TRUE(reset);
  EXPECT_TRUE(reset->disabled);
  const size_t begin = IndexOf(row, "BeginDisabled(true)");
  ASSERT_NE(begin, kNone);
  // The searches start at the BeginDisabled call, so the greys found are those pushed for the
  // button and not earlier ones.
  EXPECT_NE(IndexOf(row, "PushStyleColor(21, 0.6, 0.6, 0.6, 1)", begin), kNone);
  EXPECT_NE(IndexOf(row, "PushStyleColor(22, 0.7, 0.7, 0.7, 1)", begin), kNone);
  EXPECT_NE(IndexOf(row, "PushStyleColor(23, 0.8, 0.8, 0.8, 1)", begin), kNone);
  EXPECT_NE(IndexOf(row, "PushFont(font, 12)"), kNone);      // 0.75 x the 16-pixel base size
  EXPECT_NE(IndexOf(row, "PushStyleVar(12, 24)"), kNone);    // rounding 2 x the button's font size
  // Moved down by (16 - 12) / 2 to centre the smaller button on the row.
  const size_t get_cursor = IndexOfName(row, "GetCursorPos");
  ASSERT_NE(get_cursor, kNone);
  float x = 0, y = 0, new_x = 0, new_y = 0;
  // The position depends on the layout, so it is read back from the recorded text instead of being
  // fixed in the test.
  ASSERT_EQ(std::sscanf(row[get_cursor].text.c_str(), "GetCursorPos() -> %f, %f", &x, &y), 2);
  // Reads the call directly after GetCursorPos, so nothing may be recorded between the two.
  ASSERT_EQ(std::sscanf(row[get_cursor + 1].text.c_str(), "SetCursorPos(%f, %f)", &new_x, &new_y), 2);
  EXPECT_EQ(new_x, x);
  EXPECT_EQ(new_y, y + 2.0f);
  EXPECT_NE(IndexOf(row, "PopStyleColor(3)"), kNone);

  // An edit: committed, written, saved; the button comes alive.
  addon_.ui().MoveSlider("UI Brightness", 250.0f);
  auto writes = FrameWrites();
  EXPECT_EQ(Field(2), 250.0f);
  EXPECT_NE(std::find(writes.begin(), writes.end(), "ReShadeSetConfigValue(vantor-preset1, ToneMapUINits, 250)"),
            writes.end());
  // An edit runs both callbacks once, and the value callback gets the old and the new value, 203
  // and 250.
  EXPECT_EQ(on_change_calls, 1);
  ASSERT_EQ(value_changes.size(), 1u);
  EXPECT_EQ(value_changes[0], std::make_pair(203.0f, 250.0f));
  // A new frame is drawn to see the button with the value at 250.
  row = RowCalls(Frame(), "ToneMapUINits");
  reset = addon_.ui().Find("Button", ResetTarget("ToneMapUINits"));
  ASSERT_TRUE(reset);
  EXPECT_FALSE(reset->disabled);
  EXPECT_NE(IndexOf(row, "BeginDisabled(false)"), kNone);
  EXPECT_EQ(IndexOf(row, "PushStyleColor(21, 0.6, 0.6, 0.6, 1)"), kNone);

  // The reset: default back, written, saved, on_change_value but not on_change.
  addon_.ui().PressButton(ResetTarget("ToneMapUINits"));
  // Draws the frame in which the queued press is taken.
  writes = FrameWrites();
  EXPECT_TRUE(addon_.ui().unmatched_actions().empty());
  EXPECT_EQ(Row("ToneMapUINits").value, 203.0f);
  EXPECT_EQ(Field(2), 203.0f);
  EXPECT_NE(std::find(writes.begin(), writes.end(), "ReShadeSetConfigValue(vantor-preset1, ToneMapUINits, 203)"),
            writes.end());
  // Still 1 from the edit. The reset adds an entry to value_changes but leaves on_change alone.
  EXPECT_EQ(on_change_calls, 1);
  ASSERT_EQ(value_changes.size(), 2u);
  EXPECT_EQ(value_changes[1], std::make_pair(250.0f, 203.0f));

  ui_row.on_change = saved_on_change;
  ui_row.on_change_value = saved_on_change_value;
}

TEST_F(Panel, NoRowTintIsInForceWhenASectionHeaderIsDrawn) {
  const auto& calls = Frame();
  // The number of style colours pushed and not yet popped. A pop's count is read from its text, so
  // PopStyleColor(3) takes off three. It must be 0 at each header, or the tint of the row above
  // would colour the header as well.
  int pushed = 0;
  size_t headers = 0;
  for (const auto& call : calls) {
    if (call.name == "PushStyleColor") ++pushed;
    if (call.name == "PopStyleColor") pushed -= std::stoi(call.text.substr(std::string("PopStyleColor(").size()));
    if (call.name == "TreeNodeEx") {
      ++headers;
      EXPECT_EQ(pushed, 0) << call.text;
    }
  }
  // A leaking row can show up only at a header that follows it, so a single header would prove
  // nothing.
  EXPECT_GT(headers, 1u);
}

// In the order of the rows in the table.
const std::vector<std::string> kLinkLabels = {"Vantor Discord", "Nitlab Discord", "More Mods", "Github",
                                              "Corwen's Ko-Fi", "Brightwick's Ko-Fi"};

TEST(PanelLinks, AllConfiguredShareTwoLinesCarryTheirTintAndOpenTheirAddresses) {
  // Must come before the addon is loaded, so that its table is built with the six link rows.
  const LinksInUse links(AllLinks());
  LoadedAddon addon_;
  ASSERT_TRUE(addon_.loaded());
  std::vector<std::string> opened;
  // The hook records the address in place of opening it. It holds a reference to opened, so it is
  // removed once the frame is drawn.
  vantor::platform::SetShellOpenHook([&](const char* target) {
    opened.emplace_back(target);
    return true;
  });
  // The six presses are queued first and taken in one frame. The addresses are therefore recorded
  // in drawing order, which the comparison below depends on.
  for (const auto& label : kLinkLabels) addon_.ui().PressButton(label);
  addon_.Frame();
  const auto& calls = addon_.ui().calls();
  vantor::platform::SetShellOpenHook(nullptr);

  std::vector<std::string> layout;
  // Starts at the first link button to leave out Reset All and anything above it. There is no
  // "same line" between "Github" and "Corwen's Ko-Fi", because their rows belong to different
  // groups.
  for (size_t i = IndexOf(calls, "Button(Vantor Discord, 0, 0)"); i < calls.size(); ++i) {
    if (calls[i].name == "SameLine") layout.push_back("same line");
    if (calls[i].name == "Button") layout.push_back(calls[i].label);
  }
  EXPECT_EQ(layout, (std::vector<std::string>{"Vantor Discord", "same line", "Nitlab Discord", "same line",
                                              "More Mods", "same line", "Github", "Corwen's Ko-Fi", "same line",
                                              "Brightwick's Ko-Fi"}));

  EXPECT_EQ(opened, (std::vector<std::string>{"https://chat.example/invite/vantor", "https://chat.example/invite/nitlab",
                                              "https://mods.example/", "https://source.example/",
                                              "https://donate.example/corwen", "https://donate.example/brightwick"}));

  // The tint keeps each style colour's saturation, value and alpha and takes the
  // tint's hue: 0x5865F2 has hue 235/360.
  const auto row = RowCalls(calls, "Vantor Discord");
  const size_t vantor_id = IndexOf(calls, "PushID(##KeyVantor Discord)");
  ASSERT_NE(vantor_id, kNone);
  std::vector<ImGuiCall> tint_pushes;
  // The tint is pushed before the row's PushID, so the search runs backwards from there. Inserting
  // at the front restores the order of the calls, and the search ends after twelve pushes or at
  // the start of the frame.
  for (size_t i = vantor_id; i-- > 0 && tint_pushes.size() < 12;) {
    if (calls[i].name == "PushStyleColor") tint_pushes.insert(tint_pushes.begin(), calls[i]);
  }
  ASSERT_EQ(tint_pushes.size(), 12u);
  // The order in which the panel pushes them, with 23 before 22.
  const int expected_order[] = {7, 8, 9, 19, 20, 21, 23, 22, 53, 24, 25, 26};
  for (size_t i = 0; i < 12; ++i) {
    int index;
    float r, g, b, a;
    ASSERT_EQ(std::sscanf(tint_pushes[i].text.c_str(), "PushStyleColor(%d, %f, %f, %f, %f)", &index, &r, &g, &b, &a),
              5);
    EXPECT_EQ(index, expected_order[i]);
    const auto& style = addon_.ui().style_color(index);
    const float max = std::max({r, g, b}), min = std::min({r, g, b});
    const float style_max = std::max({style.x, style.y, style.z}), style_min = std::min({style.x, style.y, style.z});
    EXPECT_NEAR(max, style_max, 1e-5f);                                       // value kept
    // Saturation is the spread of the channels relative to the largest one.
    EXPECT_NEAR((max - min) / max, (style_max - style_min) / style_max, 1e-5f);  // saturation kept
    EXPECT_EQ(a, style.w);
    // The hue formula for a colour whose largest channel is blue. For 0x5865F2, with channels 88,
    // 101 and 242, it gives (4 - 13 / 154) / 6 = 0.6526, about 235 / 360.
    const float hue = std::fmod((4.0f + (r - g) / (max - min)) / 6.0f, 1.0f);  // blue is the largest channel
    EXPECT_NEAR(hue, 235.0f / 360.0f, 2e-3f);
  }
  // The pop falls inside the row's slice although the pushes came before it, so the tint is gone
  // before the next row is drawn.
  EXPECT_NE(IndexOf(row, "PopStyleColor(12)"), kNone);
}

// A link whose address is not configured is not drawn, and with none the
// panel has no "Links" section; a chat invite needs its prefix and its code.
TEST(PanelLinks, OnlyTheConfiguredOnesAreDrawn) {
  using vantor::game::links::Addresses;
  struct Case {
    const char* name;
    Addresses addresses;
    // Holds "same line" entries too, where two buttons share a line.
    std::vector<std::string> drawn;   // labels, in order
    std::vector<std::string> opened;  // by pressing each drawn button
  };
  Addresses source, chat_code, chat_prefix, one_chat, donations;
  source.source = "https://source.example/";
  chat_code.vantor_chat_code = "vantor";
  chat_prefix.chat_invite_prefix = "https://chat.example/invite/";
  one_chat.chat_invite_prefix = "https://chat.example/invite/";
  // The expected address is the prefix with the code appended. With just one of the two set there
  // is no complete address, so no button appears.
  one_chat.nitlab_chat_code = "nitlab";
  donations.fix_author_donation = "https://donate.example/corwen";
  donations.framework_author_donation = "https://donate.example/brightwick";
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"the source only", source, {"Github"}, {"https://source.example/"}},
      {"a chat code without the prefix", chat_code, {}, {}},
      {"the chat prefix without a code", chat_prefix, {}, {}},
      {"one chat invite", one_chat, {"Nitlab Discord"}, {"https://chat.example/invite/nitlab"}},
      {"the two donations", donations, {"Corwen's Ko-Fi", "same line", "Brightwick's Ko-Fi"},
       {"https://donate.example/corwen", "https://donate.example/brightwick"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, links before addon, because the rows are fixed by the links in use
    // when the table is built.
    const LinksInUse links(c.addresses);
    LoadedAddon addon;
    ASSERT_TRUE(addon.loaded());
    std::vector<std::string> opened;
    vantor::platform::SetShellOpenHook([&](const char* target) {
      opened.emplace_back(target);
      return true;
    });
    // The "same line" entry names no button, so its press has no effect and opened holds the two
    // donation addresses alone.
    for (const auto& label : c.drawn) addon.ui().PressButton(label);
    addon.Frame();
    vantor::platform::SetShellOpenHook(nullptr);
    std::vector<std::string> drawn, sections;
    for (const auto& call : addon.ui().calls()) {
      if (call.name == "TreeNodeEx") sections.push_back(call.label);
      if (call.name == "Button" &&
          std::find(kLinkLabels.begin(), kLinkLabels.end(), call.label) != kLinkLabels.end()) {
        drawn.push_back(call.label);
      }
      // Only a SameLine that follows a link button within "Links" counts, and not two in a row.
      // Testing drawn first also ensures that a header has been seen before sections.back() is
      // read.
      if (call.name == "SameLine" && !drawn.empty() && drawn.back() != "same line" && sections.back() == "Links") {
        drawn.push_back("same line");
      }
    }
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(opened, c.opened);
    // "Links" stands between "Options" and "About" when at least one button is drawn. Otherwise
    // the list equals that of the panel without links.
    const std::vector<std::string> expected_sections =
        c.drawn.empty() ? std::vector<std::string>{"Tone Mapping", "Color Grading", "Tone Mapping", "Scene Grading",
                                                   "Options", "About", "Analysis"}
                        : std::vector<std::string>{"Tone Mapping", "Color Grading", "Tone Mapping", "Scene Grading",
                                                   "Options", "Links", "About", "Analysis"};
    EXPECT_EQ(sections, expected_sections);
  }
}

TEST_F(Panel, CollapsingToneMappingHidesBothOfItsBlocks) {
  // The two headers have the same label, so closing it by name closes both blocks.
  addon_.ui().SetTreeNodeOpen("Tone Mapping", false);
  const auto& calls = Frame();
  size_t tone_mapping = 0;
  for (const auto& call : calls) {
    if (call.name == "TreeNodeEx" && call.label == "Tone Mapping") {
      ++tone_mapping;
      EXPECT_FALSE(call.result);
    }
  }
  EXPECT_EQ(tone_mapping, 2u);
  // Tone Mapper is an integer slider and the others are float sliders, so both kinds are searched
  // for each label.
  for (const char* hidden : {"Tone Mapper", "Peak Brightness", "UI Brightness", "Game Paper White", "Paper White"}) {
    EXPECT_FALSE(addon_.ui().Find("SliderFloat", hidden) || addon_.ui().Find("SliderInt", hidden)) << hidden;
  }
  EXPECT_TRUE(addon_.ui().Find("SliderFloat", "Saturation"));
  EXPECT_TRUE(addon_.ui().Find("SliderFloat", "Gamma Fix"));
  // Seven headers less the two closed ones. ImGui expects TreePop only after a TreeNodeEx that
  // returned true.
  EXPECT_EQ(addon_.ui().Calls("TreePop").size(), 5u);  // only the open sections are popped
}

TEST_F(Panel, AnEditInTheFrameOfAPresetChangeIsSaved) {
  // Both actions fall into one frame. The preset selector is drawn above the UI Brightness row, so
  // the edit is made after the switch and belongs to the new preset.
  addon_.ui().MoveSlider("Preset", 2.0f);
  addon_.ui().MoveSlider("UI Brightness", 300.0f);
  EXPECT_FALSE(FrameWrites().empty());
  EXPECT_TRUE(addon_.ui().unmatched_actions().empty());
  EXPECT_EQ(Field(2), 300.0f);  // committed all the same
  // A frame without an edit writes nothing, so saving happens on a change and not in each frame.
  EXPECT_TRUE(FrameWrites().empty());
}

TEST_F(Panel, RaisingThePeakKeepsThePaperWhiteAdjustmentWithinItsBounds) {
  struct Case {
    float paper_white;
    float expected_after;
  };
  // Raising the peak from 1000 to 2000 moves the game's paper white from 196 to 254. A setting of
  // 226 is 30 above it and becomes 254 + 30 = 284. A setting of 500 is 304 above and would become
  // 558, so it is held at the slider's maximum of 500.
  for (const Case c : {Case{226.0f, 284.0f}, Case{500.0f, 500.0f}}) {
    SCOPED_TRACE(c.paper_white);
    // The first case leaves the peak at 2000, so the second has to return to 1000 for the same
    // starting point.
    settings::SetValuesByKey({{"ToneMapPeakNits", 1000.0f}});
    addon_.ui().MoveSlider("Paper White", c.paper_white);
    Frame();
    addon_.ui().MoveSlider("Peak Brightness", 2000.0f);
    const auto writes = FrameWrites();
    EXPECT_EQ(Row("PaperWhiteV2").value, c.expected_after);
    EXPECT_EQ(Row("PaperWhiteV2").default_value, 254.0f);
    EXPECT_EQ(RowLabelled("Game Paper White").value, 254.0f);
    EXPECT_EQ(Field(0), 2000.0f);
    // Exact equality is intended: the pushed scale must come from the same solver with the
    // adjusted nits and the new peak.
    EXPECT_EQ(Field(4), vantor::game::SolvePaperWhiteScale(c.expected_after, DefaultConditions(2000.0f)));
    const std::string stored = "ReShadeSetConfigValue(vantor-preset1, PaperWhiteV2, " +
                               std::to_string(static_cast<int>(c.expected_after)) + ")";
    EXPECT_NE(std::find(writes.begin(), writes.end(), stored), writes.end());
    // One more frame shows that the slider of Game Paper White draws the moved value as well.
    Frame();
    EXPECT_TRUE(addon_.ui().Find("SliderFloat", "Game Paper White")->text.find(", 254, ") != std::string::npos);
  }
}

// Scene white's nits follow the output gamma and the night lift: moving Gamma
// Fix or Night Black Fix on the panel moves Game Paper White and keeps the
// user's offset from it, with the scale solved under the new conditions.
TEST_F(Panel, GammaFixAndNightBlackFixKeepThePaperWhiteAdjustment) {
  // Sets the rows that the 196 depends on, so the offset of 20 below is known.
  settings::SetValuesByKey({{"ToneMapPeakNits", 1000.0f}, {"GammaFix", 2.4f}, {"NightLiftFix", 50.0f}});
  addon_.ui().MoveSlider("Paper White", 216.0f);  // game's 196 + 20
  Frame();
  addon_.ui().MoveSlider("Gamma Fix", 0.0f);
  Frame();
  EXPECT_EQ(RowLabelled("Game Paper White").value, 212.0f);
  // 212 + 20. The row moves by as much as the game's value does.
  EXPECT_EQ(Row("PaperWhiteV2").value, 232.0f);
  EXPECT_EQ(Field(4), vantor::game::SolvePaperWhiteScale(232.0f, vantor::game::ConditionsFor(1000.0, 0.0, 0.5f)));
  addon_.ui().MoveSlider("Night Black Fix", 100.0f);
  Frame();
  EXPECT_EQ(RowLabelled("Game Paper White").value, 208.0f);
  // 208 + 20, so the offset survives a second change without drifting.
  EXPECT_EQ(Row("PaperWhiteV2").value, 228.0f);
  EXPECT_EQ(Field(4), vantor::game::SolvePaperWhiteScale(228.0f, vantor::game::ConditionsFor(1000.0, 0.0, 1.0f)));
  // Puts both fixes back at their defaults, which brings Game Paper White back to 196.
  settings::SetValuesByKey({{"GammaFix", 2.4f}, {"NightLiftFix", 50.0f}});
  EXPECT_EQ(RowLabelled("Game Paper White").value, 196.0f);
}

TEST_F(Panel, ResetAllReturnsTheResettableRowsAndFollowsTheResetPeak) {
  struct Case {
    const char* name;
    std::optional<float> display_peak;  // set once a swap chain has been seen
    float peak_after;
    float paper_white_after;
  };
  // Without a known display peak the row cannot be reset, so it stays at 2000 and Paper White
  // returns to the 254 that belongs to 2000. Otherwise the peak goes to its default, 800 or 1000,
  // and Paper White to 176 or 196.
  const Case cases[] = {
      {"before the first swap chain", std::nullopt, 2000.0f, 254.0f},
      {"display reported 800 nits", 800.0f, 800.0f, 176.0f},
      {"display reported no peak", 1000.0f, 1000.0f, 196.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Setting these two fields puts the peak row in the state that a swap chain would leave. The
      // inner scope releases the lock before the settings are loaded and changed below.
      settings::SettingsGuard lock(settings::SettingsLock());
      GameStateGuard::PeakRow().can_reset = c.display_peak.has_value();
      GameStateGuard::PeakRow().default_value = c.display_peak.value_or(1000.0f);
    }
    // Settings Mode is read back from the configuration's global section. It must still be 2 after
    // the reset.
    addon_.host().SetConfig("vantor", "SettingsMode", "2");
    settings::LoadSettings(settings::Scope::global, "vantor");
    // Moves the preset's rows away from their defaults, so a row that Reset All missed would show
    // up below.
    settings::SetValuesByKey({{"ToneMapTypeV2", 0.0f}, {"ToneMapPeakNits", 2000.0f}, {"ToneMapUINits", 300.0f},
                              {"ColorGradeShadows", 20.0f}, {"ColorGradeSaturation", 80.0f}, {"GammaFix", 2.2f},
                              {"NightLiftFix", 10.0f}, {"PaperWhiteV2", 400.0f}});
    addon_.ui().PressButton("Reset All");
    const auto writes = FrameWrites();
    EXPECT_TRUE(addon_.ui().unmatched_actions().empty());
    EXPECT_EQ(Row("ToneMapTypeV2").value_as_int, 1);
    // The row holds choice 1, and the shader gets its parsed value, 4.
    EXPECT_EQ(Field(3), 4.0f);
    EXPECT_EQ(Field(2), 203.0f);
    EXPECT_FLOAT_EQ(Field(6), 1.0f);
    EXPECT_FLOAT_EQ(Field(8), 1.0f);
    EXPECT_FLOAT_EQ(Field(15), 2.4f);
    EXPECT_FLOAT_EQ(Field(18), 0.5f);
    EXPECT_EQ(Row("ToneMapPeakNits").value, c.peak_after);
    EXPECT_EQ(Field(0), c.peak_after);
    // The default must be the one for the peak after the reset. Taking Paper White's default
    // before the peak has been reset would give the value for 2000.
    EXPECT_EQ(Row("PaperWhiteV2").value, c.paper_white_after);
    EXPECT_EQ(Field(4), vantor::game::SolvePaperWhiteScale(c.paper_white_after, DefaultConditions(c.peak_after)));
    EXPECT_EQ(Row("SettingsMode").value_as_int, 2);  // not resettable
    EXPECT_NE(std::find(writes.begin(), writes.end(), "ReShadeSetConfigValue(vantor-preset1, ToneMapUINits, 203)"),
              writes.end());
    // The write covers the global section as well as the preset, with the mode unchanged.
    EXPECT_NE(std::find(writes.begin(), writes.end(), "ReShadeSetConfigValue(vantor, SettingsMode, 2)"),
              writes.end());
  }
}

TEST_F(Panel, TheNightBlackNoticeFollowsTheLastColourTableBuild) {
  const std::string notice =
      "Night black not updated yet: change the time of day in the game menu or reload a save to apply.";
  struct Case {
    const char* name;
    // The night lift that the last colour-table build used, as a fraction.
    float applied;
    float tone_mapper;  // choice index
    float night_fix;
    bool shown;
  };
  // The strength wanted now is Night Black Fix / 100 in Vanilla+ and 0 in Vanilla, and the notice
  // is shown when the last build used another one. Built with 0.5 and now at 80, 0.5 differs from
  // 0.8 and it shows. In Vanilla the slider's 80 does not count, so a build with 0 matches. A
  // plain comparison would also report -1 and a NaN as different, so both need to be ruled out.
  const Case cases[] = {
      {"no build recorded yet", -1.0f, 1, 50, false},
      {"not a number", std::numeric_limits<float>::quiet_NaN(), 1, 50, false},
      {"build matches Vanilla+", 0.5f, 1, 50, false},
      {"strength changed since the build", 0.5f, 1, 80, true},
      {"Vanilla build in Vanilla", 0.0f, 0, 80, false},
      {"Vanilla+ build, now Vanilla", 0.8f, 0, 80, true},
      {"Vanilla build, now Vanilla+", 0.0f, 1, 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantor::game::appliedNightLift.store(c.applied);
    settings::SetValuesByKey({{"ToneMapTypeV2", c.tone_mapper}, {"NightLiftFix", c.night_fix}});
    // Checks the rule itself first and then that the panel follows it, so a failure tells which of
    // the two is wrong.
    EXPECT_EQ(vantor::game::NightBlackPending(), c.shown);
    const auto& calls = Frame();
    const size_t text = IndexOf(calls, "TextWrapped(" + notice + ")");
    EXPECT_EQ(text != kNone, c.shown);
    if (text != kNone) {
      // Drawn in red, with the style's own alpha of Text and TextDisabled.
      EXPECT_EQ(calls[text - 4].text, "PushStyleColor(0, 1, 0, 0, 1)");
      EXPECT_EQ(calls[text - 2].text, "PushStyleColor(1, 1, 0, 0, 0.9)");
      // Both colours must be popped after the text, or the rows below would be red too.
      EXPECT_NE(IndexOf(calls, "PopStyleColor(2)", text), kNone);
    }
  }
}

// A table of our own, with the kinds and options the game's rows do not use.
class CustomPanel : public Panel {
 protected:
  // The addon is loaded as usual and then its own table is detached, so that the frames draw just
  // the rows a test adds.
  void SetUp() override {
    Panel::SetUp();
    settings::Attach(0, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Called once a test has added and set up its rows.
  void Attach() { settings::Attach(1, &table_, nullptr, nullptr, NAME, vantor::addon::ImGuiTable()); }
  Setting* Add(SettingValueType type, const std::string& key, const std::string& label) {
    // The rows are held by pointer, so the addresses in table_ and those returned to the tests
    // stay valid while rows_ grows.
    rows_.push_back(std::make_unique<Setting>(key));
    rows_.back()->value_type = type;
    rows_.back()->label = label;
    table_.push_back(rows_.back().get());
    return rows_.back().get();
  }
  settings::SettingsTable table_;
  std::vector<std::unique_ptr<Setting>> rows_;
};

TEST_F(CustomPanel, EveryKindIsDrawnWithItsWidget) {
  // Added first, and the flag puts it above the preset selector, where the status line of the
  // game's table is drawn as well.
  Add(SettingValueType::text_nowrap, "", "Leading line")->before_presets = true;
  Add(SettingValueType::label, "", "Version")->labels = {"1.2.3"};
  Add(SettingValueType::bullet, "", "A point");
  Add(SettingValueType::boolean, "Flag", "Flag");
  Add(SettingValueType::boolean, "Named", "Named")->labels = {"No", "Yes"};
  Setting* percent = Add(SettingValueType::integer, "Percent", "Percent");
  percent->labels = {"50%", "100%"};
  // The second choice, so the slider is expected to show "100%" and not the first label.
  percent->default_value = 1.0f;
  Setting* log = Add(SettingValueType::floating, "Log", "Log");
  log->logarithmic = true;
  int draws = 0;
  // Counts its calls, so the test can tell that a custom row is drawn once in a frame.
  Add(SettingValueType::custom, "", "Custom")->on_draw = [&] { return ++draws == 0; };
  Attach();

  const auto& calls = Frame();
  const size_t leading = IndexOf(calls, "TextUnformatted(Leading line)");
  // The first integer slider in the frame must be the preset selector, which is confirmed by its
  // label below.
  const size_t preset = IndexOfName(calls, "SliderInt");
  ASSERT_NE(leading, kNone);
  EXPECT_LT(leading, preset);  // a before_presets row sits above the selector
  EXPECT_EQ(calls[preset].label, "Preset");
  EXPECT_NE(IndexOf(calls, "LabelText(Version, 1.2.3)"), kNone);
  EXPECT_NE(IndexOf(calls, "BulletText(A point)"), kNone);
  EXPECT_NE(IndexOf(calls, "SliderInt(Flag, 0, 0, 1, Off, 0x80)"), kNone);
  EXPECT_NE(IndexOf(calls, "SliderInt(Named, 0, 0, 1, No, 0x80)"), kNone);
  // A choice's name is passed as the slider's format string, where a single '%' would start a
  // conversion. It is therefore doubled.
  EXPECT_NE(IndexOf(calls, "SliderInt(Percent, 1, 0, 1, 100%%, 0x80)"), kNone);  // '%' shown as is
  EXPECT_NE(IndexOf(calls, "SliderFloat(Log, 0, 0, 100, %.0f, 0x20)"), kNone);
  EXPECT_EQ(draws, 1);
  EXPECT_EQ(IndexOfName(calls, "TreeNodeEx"), kNone);  // no sections: top level
}

TEST_F(CustomPanel, SegmentButtonsSelectTheClickedChoice) {
  // Starts at a value that no choice has, so the 2 found later must have been written by the row.
  float slot = -1.0f;
  Setting* choice = Add(SettingValueType::integer, "Quality", "Quality##hidden");
  choice->labels = {"Low", "Medium", "High and very detailed"};
  choice->display_flags = settings::kDisplaySegmented | settings::kDisplayWrapLabels;
  choice->binding = &slot;
  std::vector<std::pair<float, float>> changes;
  choice->on_change_value = [&](float previous, float current) { changes.emplace_back(previous, current); };
  Attach();

  const auto& first = Frame();
  const auto segments = addon_.ui().Find("InvisibleButton", "##Segments");
  ASSERT_TRUE(segments);
  // 3 x 16 + 6 = 54. The longest label sets the height for all three segments.
  EXPECT_EQ(segments->text, "InvisibleButton(##Segments, 200, 54, 0x0)");  // three wrapped lines of 16 px + padding
  EXPECT_NE(IndexOf(first, "TextUnformatted(Quality)"), kNone);          // the label before "##"
  EXPECT_EQ(addon_.ui().Calls("DrawListAddText").size(), 3u);

  // The third of three 200-pixel segments starts 133 px right of the item.
  addon_.ui().SetMousePos({108.0f + 150.0f, 140.0f + 5.0f});
  addon_.ui().PressButton("##Segments");
  const auto writes = FrameWrites();
  EXPECT_EQ(choice->value_as_int, 2);
  EXPECT_EQ(slot, 2.0f);
  EXPECT_EQ(changes, (std::vector<std::pair<float, float>>{{0.0f, 2.0f}}));
  // The whole list is compared, so the click may save this one value and nothing else.
  EXPECT_EQ(writes, (std::vector<std::string>{"ReShadeSetConfigValue(vantor-preset1, Quality, 2)"}));

  // The mouse has not moved, so the click lands on the segment that is already selected.
  addon_.ui().PressButton("##Segments");  // the selected segment again: no change
  EXPECT_TRUE(FrameWrites().empty());
}

TEST_F(CustomPanel, TextInputsGrowTheirStringOrFillTheirBuffer) {
  Setting* free_text = Add(SettingValueType::string, "Note", "Note");
  free_text->hint = "type here";
  std::vector<std::pair<std::string, std::string>> changes;
  free_text->on_change_string = [&](std::string_view previous, std::string_view current) {
    changes.emplace_back(previous, current);
  };
  // Room for seven characters and the terminating zero, so the ten characters entered below are
  // cut to "abcdefg".
  char buffer[8] = {};
  Setting* bound = Add(SettingValueType::string, "Short", "Short");
  bound->string_binding = buffer;
  bound->string_binding_size = sizeof(buffer);
  Attach();

  // Long enough that the text field has to enlarge the row's string while the text is being
  // entered.
  const std::string long_text(300, 'n');
  addon_.ui().EnterText("Note", long_text);
  addon_.ui().EnterText("Short", "abcdefghij");
  const auto writes = FrameWrites();
  EXPECT_EQ(free_text->string_value, long_text);
  // One call with the complete text, not one for each step of the growth.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, "");
  EXPECT_EQ(changes[0].second, long_text);
  EXPECT_STREQ(buffer, "abcdefg");
  // The row's own string must hold the cut text too, so that it agrees with the buffer.
  EXPECT_EQ(bound->string_value, "abcdefg");
  EXPECT_NE(std::find(writes.begin(), writes.end(), "ReShadeSetConfigValue(vantor-preset1, Note, " + long_text + ")"),
            writes.end());

  // A shorter text leaves no trailing bytes behind.
  addon_.ui().EnterText("Note", "ok");
  Frame();
  // Comparing strings includes their length, so zero bytes left over from the 300 characters would
  // fail here, though they would not be visible on screen.
  EXPECT_EQ(free_text->string_value, "ok");
  // A further frame shows that the field is filled from the shortened string.
  Frame();
  EXPECT_NE(addon_.ui().Find("InputTextWithHint", "Note")->text.find("(Note, type here, ok, "), std::string::npos);
}

}  // namespace
