#pragma once
// The test host's Dear ImGui: fills the host's ImGui function table with
// functions that record every call of a frame (with the ID path, the disabled
// state and what the widget answered) and that play scripted user actions: a
// slider moved, a button pressed, a text typed, a section collapsed. Stacks
// (IDs, colours, style variables, fonts, disabled blocks, tree nodes, groups)
// are tracked and an unbalanced frame is reported.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/imgui_table.hpp"

namespace vantor::testhost {

class TestHost;

struct ImGuiCall {
  std::string name;     // entry point, e.g. "SliderFloat"
  std::string text;     // name and arguments, e.g. "SliderFloat(Peak Brightness, 1000, 48, 4000, %.0f, 0x0)",
                        // with " -> answer" for GetCursorPos and GetFontSize
  std::string label;    // the label or text the call shows, when it has one
  std::string id_path;  // the ID stack at the call, joined with "/"
  bool disabled = false;  // inside a BeginDisabled(true) block
  bool result = false;    // what a widget or tree node answered
};

class ImGuiRecorder {
 public:
  // Fills every entry of `table` and becomes the recorder those entries use.
  explicit ImGuiRecorder(vantor::host::ImGuiFunctionTable& table);
  ~ImGuiRecorder();
  ImGuiRecorder(const ImGuiRecorder&) = delete;
  ImGuiRecorder& operator=(const ImGuiRecorder&) = delete;

  // Starts a frame: forgets the last frame's calls and resets the stacks.
  void BeginFrame();
  // Ends a frame: reports unbalanced stacks and scripted actions that found no widget.
  void EndFrame();
  // BeginFrame, the host's overlays, EndFrame.
  void DrawFrame(TestHost& host);

  const std::vector<ImGuiCall>& calls() const { return calls_; }
  std::vector<std::string> Texts() const;
  // Calls of one entry point, in order.
  std::vector<ImGuiCall> Calls(const std::string& name) const;
  // The first call of `name` whose label (or whole ID path + label) matches `target`.
  std::optional<ImGuiCall> Find(const std::string& name, const std::string& target) const;
  // Problems of the last frame: unbalanced stacks, pops without pushes.
  const std::vector<std::string>& errors() const { return errors_; }
  // Scripted actions of the last frame that no enabled widget took.
  const std::vector<std::string>& unmatched_actions() const { return unmatched_; }

  // Scripted user actions for the next frame. A target is a widget's label or
  // the end of its ID path and label, e.g. "##ResetPaperWhiteV2/<label>".
  void MoveSlider(const std::string& target, float value);
  void PressButton(const std::string& target);
  void EnterText(const std::string& target, const std::string& text);
  // A section's open state, kept by label across frames (as ImGui keeps it).
  void SetTreeNodeOpen(const std::string& label, bool open);
  void SetMousePos(vantor::host::ImVec2 position) { mouse_ = position; }

  vantor::host::ImGuiStyle& style() { return style_; }
  vantor::host::ImVec4& style_color(int32_t index);

  // Used by the table's functions.
  static ImGuiRecorder& Active();
  void Record(const std::string& name, const std::string& arguments, const std::string& label, bool result = false);
  void SetLastResult(bool result);
  // Appends " -> value" to the last call's text (getters whose answer matters).
  void SetLastReturn(const std::string& value);
  std::string IdPath() const;
  bool Disabled() const;

  struct Action {
    enum class Kind { kSlider, kButton, kText } kind;
    std::string target;
    float value = 0.0f;
    std::string text;
  };
  // Takes the first pending action of this kind that targets the widget; a
  // disabled widget takes nothing.
  std::optional<Action> TakeAction(Action::Kind kind, const std::string& label);

  // State the table's functions read and change.
  std::vector<std::string> id_stack;
  std::vector<bool> disabled_stack;
  std::vector<vantor::host::ImVec4> color_stack;
  std::vector<std::pair<int32_t, float>> style_var_stack;
  std::vector<float> font_stack;
  std::vector<std::string> tree_stack;
  int32_t group_depth = 0;
  vantor::host::ImVec2 cursor{8.0f, 40.0f};
  vantor::host::ImVec2 last_item_min{};
  vantor::host::ImVec2 last_item_max{};
  std::map<std::string, bool> tree_open;
  void Error(const std::string& text) { errors_.push_back(text); }
  vantor::host::ImVec2 mouse() const { return mouse_; }

 private:
  vantor::host::ImGuiFunctionTable& table_;
  ImGuiRecorder* previous_ = nullptr;
  std::vector<ImGuiCall> calls_;
  std::vector<std::string> errors_;
  std::vector<std::string> unmatched_;
  std::vector<Action> pending_;
  std::vector<Action> frame_actions_;
  vantor::host::ImGuiStyle style_{};
  vantor::host::ImVec4 colors_[vantor::host::imgui::kColCount]{};
  vantor::host::ImVec2 mouse_{-1.0f, -1.0f};
};

}  // namespace vantor::testhost
