// The settings page drawn by real Dear ImGui and rendered to a picture, held
// against the page the recorder records for the same state: the same rows in
// the same order, each row's label (and a slider's value with its unit) drawn
// inside the row, and, read from the picture's pixels, the rows a mode greys
// drawn in ImGui's disabled colour and the night-black notice in red.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/analysis_view.hpp"
#include "game/settings_table.hpp"
#include "testhost/real_imgui/real_imgui.hpp"
#include "tests/unit/settings_test_support.hpp"

namespace {

using namespace vantor::settings_test;
using vantor::testhost::RealImGui;
using vantor::testhost::RealImGuiItem;
using vantor::testhost::RealImGuiOptions;
using vantor::testhost::Rgba8Image;
using vantor::testhost::TextRun;
namespace settings = vantor::utils::settings;

// The entries that draw a row's widget or text.
const std::set<std::string> kRowEntries = {"SliderFloat", "SliderInt",  "Button",     "TreeNodeEx",       "TextWrapped",
                                           "LabelText",   "BulletText", "TextUnformatted", "InputTextWithHint"};

std::string Visible(const std::string& label) { return label.substr(0, label.find("##")); }

// What a label looks like on the page: the reset icon of the host's icon font
// is drawn with the page font's anticlockwise arrow (U+21BA).
std::string AsDrawn(const std::string& label) {
  return label == settings::kResetIcon ? std::string("\xE2\x86\xBA") : label;
}

// Runs of spaces and line breaks as one space.
std::string Words(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

struct Row {
  std::string entry, label;
  bool operator==(const Row&) const = default;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.entry << "(" << row.label << ")"; }

// The brightest pixel (by its largest channel) inside a text run's glyphs.
struct Pixel {
  int r, g, b;
  int Max() const { return std::max({r, g, b}); }
};
Pixel Brightest(const Rgba8Image& picture, const TextRun& run) {
  Pixel best{0, 0, 0};
  for (auto y = uint32_t(run.min_y); y < uint32_t(run.max_y) && y < picture.height; ++y) {
    for (auto x = uint32_t(run.min_x); x < uint32_t(run.max_x) && x < picture.width; ++x) {
      const uint8_t* p = picture.At(x, y);
      const Pixel here{p[0], p[1], p[2]};
      if (here.Max() > best.Max()) best = here;
    }
  }
  return best;
}

// Colours inside a text run's glyph boxes: a flat box has one or two, drawn
// glyphs have their edges' many shades.
size_t Shades(const Rgba8Image& picture, const TextRun& run) {
  std::set<uint32_t> colours;
  for (auto y = uint32_t(run.min_y); y < uint32_t(run.max_y) && y < picture.height; ++y) {
    for (auto x = uint32_t(run.min_x); x < uint32_t(run.max_x) && x < picture.width; ++x) {
      const uint8_t* p = picture.At(x, y);
      colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  }
  return colours.size();
}

class PagePicture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(addon_.loaded()); }

  // The night lift the game's colour table has: none yet, or what the settings ask for.
  static constexpr float kNoneApplied = -1.0f;
  static constexpr float kWantedApplied = -2.0f;

  // The page in one state: the recorder's rows, then real ImGui's frames and
  // the picture of the last.
  void Draw(std::initializer_list<settings::KeyValue> values, float applied_night_lift = kNoneApplied) {
    ASSERT_TRUE(settings::SetValuesByKey(values));
    vantor::game::appliedNightLift.store(applied_night_lift == kWantedApplied
                                             ? vantor::game::shader_injection.nightLiftFix
                                             : applied_night_lift);
    real_.reset();
    addon_.Frame();
    recorded_.clear();
    for (const auto& call : addon_.ui().calls()) {
      if (kRowEntries.count(call.name) != 0) recorded_.push_back({call.name, Visible(call.label)});
    }
    RealImGuiOptions options;
    options.font_file = VANTOR_PAGE_FONT;
    options.font_size = 15.0f;
    options.window_width = 640.0f;
    options.window_height = 0.0f;
    real_.emplace(addon_.host().imgui_table(), options);
    ASSERT_EQ(real_->font_error(), "");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(real_->DrawFrame(addon_.host())) << real_->errors().back();
    std::string error;
    ASSERT_TRUE(real_->Picture(picture_, error)) << error;
    text_ = real_->Text();
  }

  // The text drawn inside an item's rectangle, in drawing order.
  std::vector<const TextRun*> RunsIn(const RealImGuiItem& item) const {
    std::vector<const TextRun*> runs;
    for (const TextRun& run : text_) {
      const float x = (run.min_x + run.max_x) / 2, y = (run.min_y + run.max_y) / 2;
      if (x >= item.min_x && x <= item.max_x && y >= item.min_y && y <= item.max_y) runs.push_back(&run);
    }
    return runs;
  }
  const TextRun* RunOf(const std::string& label) const {
    for (const RealImGuiItem& item : real_->items()) {
      if (item.label != label) continue;
      for (const TextRun* run : RunsIn(item)) {
        if (run->text == label) return run;
      }
    }
    return nullptr;
  }

  GameStateGuard guard_;
  LoadedAddon addon_;
  std::optional<RealImGui> real_;
  std::vector<Row> recorded_;
  Rgba8Image picture_;
  std::vector<TextRun> text_;
};

// Rows in the recorded order, top to bottom (or left to right on one line),
// each with its label drawn inside it (in the draw lists and as glyphs in the
// picture), and each slider of the table showing its value in its format (the
// unit included).
TEST_F(PagePicture, RowsLabelsAndValuesFollowTheRecordedLayout) {
  struct Case {
    const char* name;
    std::initializer_list<settings::KeyValue> values;
    float applied_night_lift;
  };
  const Case cases[] = {
      {"Vanilla+, 1000 nits", {{"SettingsMode", 1}, {"ToneMapTypeV2", 1}, {"ToneMapPeakNits", 1000}}, -1.0f},
      {"Vanilla", {{"SettingsMode", 1}, {"ToneMapTypeV2", 0}}, -1.0f},
      {"night-black notice", {{"SettingsMode", 1}, {"ToneMapTypeV2", 1}, {"NightLiftFix", 80}}, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Draw(c.values, c.applied_night_lift);
    std::vector<Row> drawn;
    for (const RealImGuiItem& item : real_->items()) {
      if (kRowEntries.count(item.entry) != 0) drawn.push_back({item.entry, item.label});
    }
    ASSERT_GT(recorded_.size(), 20u);
    EXPECT_EQ(drawn, recorded_);

    const auto& items = real_->items();
    for (size_t i = 1; i < items.size(); ++i) {
      const RealImGuiItem &above = items[i - 1], &item = items[i];
      EXPECT_TRUE(item.min_y >= above.max_y - 0.5f || item.min_x >= above.max_x - 0.5f)
          << item.label << " is drawn over or before " << above.label;
    }
    for (const RealImGuiItem& item : items) {
      if (item.label.empty()) continue;
      std::string shown;
      for (const TextRun* run : RunsIn(item)) {
        shown += run->text + " ";
        EXPECT_GE(Shades(picture_, *run), 4u) << "\"" << run->text << "\" is not drawn in the picture";
      }
      EXPECT_NE(Words(shown).find(Words(AsDrawn(item.label))), std::string::npos)
          << item.entry << " \"" << item.label << "\" shows \"" << shown << "\"";
    }
    for (Setting* row : vantor::game::Settings()) {
      if (row->value_type != SettingValueType::floating || !row->is_visible()) continue;
      char value[64];
      std::snprintf(value, sizeof value, row->format.c_str(), row->value);
      bool found = false;
      for (const RealImGuiItem& item : items) {
        if (item.label != row->label) continue;
        for (const TextRun* run : RunsIn(item)) found = found || run->text == value;
      }
      EXPECT_TRUE(found) << row->label << " does not show " << value;
    }
  }
}

// Read from the picture: Vanilla greys the rows only Vanilla+ uses. ImGui draws
// a disabled row's text at 60% of its alpha (its style's DisabledAlpha) over
// the window, so the brightest pixel of "Gamma Fix" is 0.6 * 255 + 0.4 * the
// window's background instead of white; every slider of the table is drawn
// bright or dim as its row is enabled or not.
TEST_F(PagePicture, GreyedRowsAreDrawnInTheDisabledColour) {
  struct Case {
    const char* name;
    std::initializer_list<settings::KeyValue> values;
    bool gamma_fix_greyed;
  };
  const Case cases[] = {
      {"Vanilla", {{"SettingsMode", 1}, {"ToneMapTypeV2", 0}}, true},
      {"Vanilla+", {{"SettingsMode", 1}, {"ToneMapTypeV2", 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Draw(c.values);
    // The window's background: the pixel left of the first section's rows.
    const TextRun* gamma = RunOf("Gamma Fix");
    ASSERT_NE(gamma, nullptr);
    const int background = picture_.At(2, uint32_t(gamma->min_y))[0];
    const int dim = int(0.6 * 255 + 0.4 * background + 0.5);
    EXPECT_NEAR(Brightest(picture_, *gamma).Max(), c.gamma_fix_greyed ? dim : 255, 3);

    int sliders = 0;
    for (Setting* row : vantor::game::Settings()) {
      if (row->value_type != SettingValueType::floating || !row->is_visible()) continue;
      const TextRun* run = RunOf(row->label);
      ASSERT_NE(run, nullptr) << row->label;
      EXPECT_NEAR(Brightest(picture_, *run).Max(), row->is_enabled() ? 255 : dim, 3) << row->label;
      ++sliders;
    }
    EXPECT_GE(sliders, 7);
  }
}

// The notice that the night black waits for the game is drawn in red, and only
// while it waits.
TEST_F(PagePicture, NightBlackNoticeIsRed) {
  const std::string notice = "Night black not updated yet";
  auto notice_run = [&]() -> const TextRun* {
    for (const TextRun& run : text_) {
      if (run.text.rfind(notice, 0) == 0) return &run;
    }
    return nullptr;
  };
  Draw({{"SettingsMode", 1}, {"ToneMapTypeV2", 1}, {"NightLiftFix", 80}}, 0.5f);
  const TextRun* run = notice_run();
  ASSERT_NE(run, nullptr);
  const Pixel red = Brightest(picture_, *run);
  EXPECT_GT(red.r, 200);
  EXPECT_LT(red.g, 60);
  EXPECT_LT(red.b, 60);

  Draw({{"SettingsMode", 1}, {"ToneMapTypeV2", 1}, {"NightLiftFix", 80}}, kWantedApplied);
  EXPECT_EQ(notice_run(), nullptr);
}

// The Nits Map's legend, read from the picture: beside each nits text, the
// swatch in its colour; and no legend while another view is chosen.
TEST_F(PagePicture, NitsMapLegendShowsEachColourBesideItsNits) {
  const std::string title = "Nits Map colours (nits, log scale):";
  auto run_of = [&](const std::string& text, float below) -> const TextRun* {
    for (const TextRun& run : text_) {
      if (run.text == text && run.min_y >= below) return &run;
    }
    return nullptr;
  };
  Draw({{"SettingsMode", 1}, {"ToneMapTypeV2", 1}, {"AnalysisView", 2}});
  const TextRun* heading = run_of(title, 0.0f);
  ASSERT_NE(heading, nullptr);
  for (const auto& swatch : vantor::game::kNitsMapLegend) {
    SCOPED_TRACE(std::string(swatch.text));
    const TextRun* run = run_of(std::string(swatch.text), heading->max_y);
    ASSERT_NE(run, nullptr);
    // The swatch is a line high and ends 4 pixels before its text.
    const uint8_t* pixel =
        picture_.At(uint32_t(run->min_x - 4.0f - 15.0f / 2.0f), uint32_t((run->min_y + run->max_y) / 2));
    EXPECT_NEAR(pixel[0], swatch.srgb >> 16 & 0xFF, 2);
    EXPECT_NEAR(pixel[1], swatch.srgb >> 8 & 0xFF, 2);
    EXPECT_NEAR(pixel[2], swatch.srgb & 0xFF, 2);
  }

  Draw({{"SettingsMode", 1}, {"ToneMapTypeV2", 1}, {"AnalysisView", 1}});
  EXPECT_EQ(run_of(title, 0.0f), nullptr);
  ASSERT_TRUE(settings::SetValuesByKey({{"AnalysisView", 0}}));
}

}  // namespace
