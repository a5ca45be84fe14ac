// The players' README (docs/README.txt, README.txt in the release package)
// against the settings table: every setting the page lets a player change has
// its line there, "<label> (<min> to <max>[ unit], default <default>)" or, for
// a choice, "<label> (<choice>, <choice> or <choice>, default <choice>)", with
// the table's range and default, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "game/paper_white.hpp"
#include "game/settings_table.hpp"
#include "settings_test_support.hpp"

namespace {

using vantor::utils::settings::SettingValueType;

std::vector<std::string> ReadmeLines() {
  std::ifstream in(VANTOR_RELEASE_README);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A number as the row shows it: the row's format without its unit.
std::string Shown(const std::string& format, float value) {
  const std::string number = format.substr(0, format.find(' '));
  char text[32];
  std::snprintf(text, sizeof text, number.c_str(), value);
  return text;
}

TEST(ReleaseReadme, GivesEachSettingsRangeAndDefaultAsTheTableHasThem) {
  const std::vector<std::string> lines = ReadmeLines();
  ASSERT_FALSE(lines.empty()) << "cannot read " << VANTOR_RELEASE_README;
  const vantor::settings_test::LinksInUse no_links;
  size_t checked = 0;
  for (const auto* row : vantor::game::Settings()) {
    const bool value = row->value_type == SettingValueType::floating || row->value_type == SettingValueType::integer;
    if (row->key.empty() || row->is_global || !value) continue;  // shown only, or not a player's setting
    SCOPED_TRACE(row->label);
    const std::string head = row->label + " (";
    const std::string* line = nullptr;
    for (const auto& l : lines) {
      if (l.rfind(head, 0) == 0) line = &l;
    }
    if (line == nullptr) {
      ADD_FAILURE() << "docs/README.txt has no line \"" << row->label << " (...)\" for the setting " << row->key;
      continue;
    }
    std::string expected;
    if (!row->labels.empty()) {
      const size_t count = row->labels.size();
      for (size_t i = 0; i < count; ++i) expected += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + row->labels[i];
      expected += ", default " + row->labels.at(static_cast<size_t>(row->default_value));
      EXPECT_EQ(*line, head + expected + ")");
    } else {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(.* \((\S+) to (\S+)( [a-z]+)?, default (.+)\))")))
          << *line;
      EXPECT_EQ(m[1], Shown(row->format, row->min)) << *line;
      EXPECT_EQ(m[2], Shown(row->format, row->max)) << *line;
      // Paper White starts at the game's paper white, which follows the peak.
      EXPECT_EQ(m[4], row->key == "PaperWhiteV2" ? "the game's paper white" : Shown(row->format, row->default_value))
          << *line;
    }
    ++checked;
  }
  EXPECT_GE(checked, 8u);
  // The game's paper white at the defaults, as Game Paper White shows it.
  const std::string game_white = Shown("%.0f", vantor::game::GamePaperWhite(vantor::game::ConditionsFor(1000, 2.4, 0.5)));
  bool said = false;
  for (const auto& l : lines) said = said || l.find(game_white + " nits at the defaults") != std::string::npos;
  EXPECT_TRUE(said) << "docs/README.txt does not give the game's paper white at the defaults, " << game_white;
}

}  // namespace
