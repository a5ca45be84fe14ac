#pragma once
// What the Wine tests of the settings read back: the configuration file and
// the sliders the recorder saw drawn; and a test with a configuration file of
// its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testhost/testhost.hpp"

namespace vantor::wine_tests {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value shown by the slider `label` (a float slider unless `widget` says
// otherwise) in the last frame, as the recorder wrote it.
inline std::string SliderText(testhost::TestHost& host, const std::string& label,
                              const std::string& widget = "SliderFloat") {
  auto call = host.imgui_recorder().Find(widget, label);
  return call ? call->text : "(not drawn)";
}

// A test whose hosts use the configuration file `file_name` in the temporary
// folder (options_), gone before the test and after it.
class ConfigFileTest : public testing::Test {
 protected:
  explicit ConfigFileTest(const char* file_name)
      : ini_((std::filesystem::temp_directory_path() / file_name).string()) {
    options_.config_path = ini_;
  }
  void SetUp() override { std::filesystem::remove(ini_); }
  void TearDown() override { std::filesystem::remove(ini_); }

  std::string ini_;
  testhost::Options options_;
};

}  // namespace vantor::wine_tests
