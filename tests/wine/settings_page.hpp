#pragma once
// What the Wine tests of the settings read back: the configuration file and
// the sliders the recorder saw drawn.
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

// The value shown by the float slider `label` in the last frame, as the recorder wrote it.
inline std::string SliderText(testhost::TestHost& host, const std::string& label) {
  auto call = host.imgui_recorder().Find("SliderFloat", label);
  return call ? call->text : "(not drawn)";
}

}  // namespace vantor::wine_tests
