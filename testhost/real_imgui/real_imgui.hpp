#pragma once
// The test host's second ImGui table: the entries the overlay calls filled with
// real Dear ImGui (Debian's libimgui-dev, 1.86), through adapters where 1.86's
// signature, enum values or structures differ from the host's version 19250.
// Every other entry ends the process with the entry's index, so a new call of
// the overlay's is noticed. ImGui's assertions (unbalanced Begin/End and
// Push/Pop, ID clashes, bad arguments) are recorded as errors and abort the
// frame.
#include <functional>
#include <string>
#include <vector>

#include "host/imgui_table.hpp"
#include "testhost/testhost.hpp"

namespace vantor::testhost {

class RealImGui {
 public:
  // Builds the table and puts it, for this object's lifetime, in place of the
  // recorder's in `host_table` (the table the test host hands the add-on).
  explicit RealImGui(vantor::host::ImGuiFunctionTable& host_table);
  ~RealImGui();
  RealImGui(const RealImGui&) = delete;
  RealImGui& operator=(const RealImGui&) = delete;

  const vantor::host::ImGuiFunctionTable& table() const { return table_; }

  // One frame: NewFrame, a host window, the host's overlays inside it, End,
  // Render. Returns false when ImGui asserted or an adapter met a value it does
  // not map; errors() says what.
  bool DrawFrame(TestHost& host);
  // The same frame with `contents` in place of the host's overlays.
  bool DrawFrame(const std::function<void()>& contents);
  const std::vector<std::string>& errors() const { return errors_; }
  // Vertices ImGui rendered in the last frame that passed.
  int vertices() const { return vertices_; }

  // Called by the assertion hook and the adapters.
  void Error(const std::string& text) { errors_.push_back(text); }
  static RealImGui* Active();

 private:
  void NewContext();
  vantor::host::ImGuiFunctionTable& host_table_;
  vantor::host::ImGuiFunctionTable previous_table_;
  vantor::host::ImGuiFunctionTable table_{};
  vantor::host::ImGuiStyle style_{};
  void* context_ = nullptr;
  std::vector<std::string> errors_;
  int frame_ = 0;
  int vertices_ = 0;
};

}  // namespace vantor::testhost
