#include "settings_pages.hpp"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "game/display_status.hpp"
#include "game/settings_table.hpp"
#include "game/shader_inject_data.hpp"
#include "game/version.hpp"
#include "image_io.hpp"
#include "testhost/native_addon.hpp"
#include "testhost/real_imgui/real_imgui.hpp"
#include "testhost/testhost.hpp"
#include "utils/settings/settings.hpp"

namespace vantor::preview {

namespace {

namespace settings = utils::settings;
using testhost::RealImGui;
using testhost::RealImGuiItem;

struct Page {
  const char* file;
  std::vector<settings::KeyValue> values;
  float applied_night_lift;  // what the game's colour table has; < 0: nothing yet
  const char* hover;         // the row under the mouse (its tooltip shown), or null
};

// The page is 640 pixels wide (the slider column at ImGui's 65%), in DejaVu
// Sans at 15 pixels; the display is wide enough for a tooltip right of it.
testhost::RealImGuiOptions PageOptions(const std::string& font_file) {
  testhost::RealImGuiOptions options;
  options.font_file = font_file;
  options.font_size = 15.0f;
  options.window_width = 640.0f;
  options.window_height = 0.0f;
  options.display_width = 1100.0f;
  options.display_height = 1400.0f;
  return options;
}

bool DrawFrames(RealImGui& imgui, testhost::TestHost& host, int count, std::string& error) {
  for (int i = 0; i < count; ++i) {
    if (!imgui.DrawFrame(host)) {
      error = "ImGui refused the settings page: " + (imgui.errors().empty() ? "" : imgui.errors().back());
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> Rgb(const testhost::Rgba8Image& image) {
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t(image.width) * image.height * 3);
  for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
    rgb.insert(rgb.end(), &image.pixels[i * 4], &image.pixels[i * 4 + 3]);
  }
  return rgb;
}

// The About section's last row is the time the add-on was built. With
// SOURCE_DATE_EPOCH (seconds since 1970, the reproducible-builds convention)
// it shows that time instead, and the status line the version number alone,
// so that pictures of one source are the same whenever they are drawn.
// Returns false for a value that is not a number.
bool UseSourceDateEpoch(std::string& error) {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr) return true;
  char* end = nullptr;
  const long long seconds = std::strtoll(epoch, &end, 10);
  std::tm utc{};
  const std::time_t time = static_cast<std::time_t>(seconds);
  if (*epoch == '\0' || *end != '\0' || seconds < 0 || gmtime_r(&time, &utc) == nullptr) {
    error = std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + epoch;
    return false;
  }
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  // The status line's version likewise without the git description, which
  // names the commit the pictures are drawn from.
  const std::string_view version = game::Version();
  const std::string number(version.substr(0, version.find('-')));
  for (settings::Setting* row : game::Settings()) {
    if (row->label.rfind("Build: ", 0) == 0) row->label = std::string("Build: ") + stamp;
    if (row->label == "Status") row->on_draw = [number] { return game::DrawStatusLine(number); };
  }
  return true;
}

}  // namespace

bool WriteSettingsPages(const std::filesystem::path& dir, const std::string& font_file, float peak,
                        float paper_white, std::vector<std::string>& written, std::string& error) {
  const Page pages[] = {
      {"settings-page.png", {{"ToneMapTypeV2", 1}, {"ToneMapPeakNits", peak}}, -1.0f, "UI Brightness"},
      {"settings-page-vanilla.png", {{"ToneMapTypeV2", 0}, {"ToneMapPeakNits", peak}}, -1.0f, nullptr},
      {"settings-page-notice.png", {{"ToneMapTypeV2", 1}, {"ToneMapPeakNits", peak}, {"NightLiftFix", 80}}, 0.5f,
       nullptr},
      // Last: the view stays on for the session.
      {"settings-page-nits-map.png",
       {{"ToneMapTypeV2", 1}, {"ToneMapPeakNits", peak}, {"NightLiftFix", 50}, {"AnalysisView", 2}}, -1.0f, nullptr},
  };
  testhost::TestHost host;
  testhost::NativeAddon addon;
  if (!addon.Load()) {
    error = "the add-on refused to attach to the test host";
    return false;
  }
  if (!UseSourceDateEpoch(error)) return false;
  const float applied_before = game::appliedNightLift.load();
  // The status line as on an HDR10 display that reports the pages' peak.
  game::RecordColourSpace(host::color_space::hdr10_st2084);
  game::RecordDisplayPeak(true, peak);
  bool ok = true;
  for (const Page& page : pages) {
    if (!settings::SetValuesByKey(page.values)) {
      error = std::string("the settings of ") + page.file + " were refused";
      ok = false;
      break;
    }
    // Paper White: the one asked for, or the game's under these settings (the
    // row's reset value, which the peak just moved).
    const settings::Setting* paper_white_row = settings::FindSetting("PaperWhiteV2");
    if (paper_white_row == nullptr ||
        !settings::SetValueByKey("PaperWhiteV2", paper_white > 0 ? paper_white : paper_white_row->default_value)) {
      error = std::string("the page of ") + page.file + " has no Paper White row";
      ok = false;
      break;
    }
    game::appliedNightLift.store(page.applied_night_lift);
    RealImGui imgui(host.imgui_table(), PageOptions(font_file));
    if (!imgui.font_error().empty()) {
      error = imgui.font_error();
      ok = false;
      break;
    }
    if (!DrawFrames(imgui, host, 2, error)) {
      ok = false;
      break;
    }
    if (page.hover != nullptr) {
      // The mouse on the row's slider, a quarter in: its tooltip shows.
      const RealImGuiItem* row = nullptr;
      for (const RealImGuiItem& item : imgui.items()) {
        if (item.label == page.hover) row = &item;
      }
      if (row == nullptr) {
        error = std::string("the page has no row ") + page.hover;
        ok = false;
        break;
      }
      imgui.SetMouse(row->min_x + (row->max_x - row->min_x) * 0.25f, (row->min_y + row->max_y) * 0.5f, true);
    }
    testhost::Rgba8Image picture;
    if (!DrawFrames(imgui, host, 3, error) || !imgui.Picture(picture, error) ||
        !WritePng8((dir / page.file).string(), picture.width, picture.height, Rgb(picture), error)) {
      ok = false;
      break;
    }
    written.push_back(page.file);
  }
  game::appliedNightLift.store(applied_before);
  game::ForgetDisplayStatus();
  return ok;
}

}  // namespace vantor::preview
