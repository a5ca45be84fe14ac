#pragma once
// Shared fixture of the settings tests: the add-on loaded into a fresh test
// host (optionally backed by an INI file), the panel drawn through the ImGui
// recorder, and the process-wide game state put back afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "addon/entry.hpp"
#include "game/links.hpp"
#include "game/settings_table.hpp"
#include "game/shader_inject_data.hpp"
#include "testhost/native_addon.hpp"
#include "testhost/testhost.hpp"
#include "utils/settings/overlay.hpp"
#include "utils/settings/settings.hpp"

namespace vantor::settings_test {

using vantor::testhost::ImGuiCall;
using vantor::testhost::ImGuiRecorder;
using vantor::testhost::NativeAddon;
using vantor::testhost::Options;
using vantor::testhost::TestHost;
using vantor::utils::settings::Setting;
using vantor::utils::settings::SettingValueType;

// Every link button configured, at addresses of the example domain.
inline vantor::game::links::Addresses AllLinks() {
  return {"https://chat.example/invite/", "vantor", "nitlab", "https://mods.example/", "https://source.example/",
          "https://donate.example/corwen", "https://donate.example/brightwick"};
}

// The game's tables built while it lives take their link buttons from
// `addresses` (none by default) instead of the build's; the table built before
// is freed (nothing may be attached), as is the one built during.
class LinksInUse {
 public:
  explicit LinksInUse(vantor::game::links::Addresses addresses = {}) : addresses_(std::move(addresses)) {
    vantor::game::FreeSettings();
    vantor::game::links::SetInUseForTesting(&addresses_);
  }
  ~LinksInUse() {
    vantor::game::FreeSettings();
    vantor::game::links::SetInUseForTesting(nullptr);
  }
  LinksInUse(const LinksInUse&) = delete;
  LinksInUse& operator=(const LinksInUse&) = delete;

 private:
  vantor::game::links::Addresses addresses_;
};

// A unique INI path in the temporary directory, removed at destruction.
class TempIni {
 public:
  TempIni() {
    static std::atomic<int> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("vantor-settings-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".ini"))
                .string();
    std::filesystem::remove(path_);
  }
  ~TempIni() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }
  std::string Contents() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Writes an INI file as the host would have left it.
  void Write(const std::string& text) const { std::ofstream(path_) << text; }

 private:
  std::string path_;
};

inline Options WithConfig(const std::string& path) {
  Options options;
  options.config_path = path;
  return options;
}

// The add-on loaded into its own test host.
class LoadedAddon {
 public:
  explicit LoadedAddon(Options options = {}) : host_(std::move(options)) { loaded_ = addon_.Load(); }
  TestHost& host() { return host_; }
  ImGuiRecorder& ui() { return host_.imgui_recorder(); }
  bool loaded() const { return loaded_; }

  // Draws one frame of the overlay; the frame must leave every ImGui stack balanced.
  void Frame() {
    ui().DrawFrame(host_);
    for (const auto& error : ui().errors()) ADD_FAILURE() << "ImGui: " << error;
  }
  // Host calls made while `action` ran.
  template <class F>
  std::vector<std::string> CallsDuring(F&& action) {
    const size_t before = host_.calls().size();
    action();
    return {host_.calls().begin() + static_cast<std::ptrdiff_t>(before), host_.calls().end()};
  }
  void Unload() { addon_.Unload(); }

 private:
  TestHost host_;
  NativeAddon addon_;
  bool loaded_ = false;
};

inline std::vector<std::string> ConfigWrites(const std::vector<std::string>& calls) {
  std::vector<std::string> writes;
  for (const auto& call : calls) {
    if (call.rfind("ReShadeSetConfigValue(", 0) == 0) writes.push_back(call);
  }
  return writes;
}

inline Setting& Row(const std::string& key) {
  Setting* row = vantor::utils::settings::FindSetting(key);
  if (row == nullptr) throw std::runtime_error("no row with key " + key);
  return *row;
}

inline Setting& RowLabelled(const std::string& label) {
  for (Setting* row : vantor::game::Settings()) {
    if (row->label == label) return *row;
  }
  throw std::runtime_error("no row labelled " + label);
}

inline float Field(int index) { return reinterpret_cast<const float*>(&vantor::game::shader_injection)[index]; }

// Puts back what the tests change in the process-wide game state: the peak
// row's reset rule (the start-up wiring's to set), the recorded night lift,
// and callbacks a test swaps in.
class GameStateGuard {
 public:
  GameStateGuard()
      : peak_can_reset_(PeakRow().can_reset),
        peak_default_(PeakRow().default_value),
        applied_(vantor::game::appliedNightLift.load()) {}
  ~GameStateGuard() {
    PeakRow().can_reset = peak_can_reset_;
    PeakRow().default_value = peak_default_;
    vantor::game::appliedNightLift.store(applied_);
  }
  static Setting& PeakRow() {
    for (Setting* row : vantor::game::Settings()) {
      if (row->key == "ToneMapPeakNits") return *row;
    }
    throw std::runtime_error("no peak row");
  }

 private:
  bool peak_can_reset_;
  float peak_default_;
  float applied_;
};

}  // namespace vantor::settings_test
