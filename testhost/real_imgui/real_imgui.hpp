#pragma once
// The test host's second ImGui table: the entries the overlay calls filled with
// real Dear ImGui (Debian's libimgui-dev, 1.86), through adapters where 1.86's
// signature, enum values or structures differ from the host's version 19250.
// Every other entry ends the process with the entry's index, so a new call of
// the overlay's is noticed. ImGui's assertions (unbalanced Begin/End and
// Push/Pop, ID clashes, bad arguments) are recorded as errors and abort the
// frame. A frame that passed can be read back: its widgets' rectangles, its
// text (from the draw lists) and a picture (rasteriser.hpp).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/imgui_table.hpp"
#include "testhost/real_imgui/rasteriser.hpp"
#include "testhost/testhost.hpp"

namespace vantor::testhost {

struct RealImGuiOptions {
  std::string font_file;  // a TrueType/OpenType font; empty: ImGui's built-in font
  float font_size = 13.0f;
  float window_width = 900.0f;
  float window_height = 1900.0f;  // 0: the window's height fits what is drawn in it
  float display_width = 1280.0f;
  float display_height = 2000.0f;
};

// A widget of the last frame: the entry that drew it, its visible label (the
// text before "##"; a text row's text) and its rectangle on the display.
struct RealImGuiItem {
  std::string entry;
  std::string label;
  float min_x, min_y, max_x, max_y;
};

// Text of the last frame read back from its draw lists: the glyphs of one
// line of one draw call, with a space where the pen skipped a space's width.
struct TextRun {
  std::string text;
  float min_x, min_y, max_x, max_y;  // the glyphs' quads
  uint32_t colour;                   // ImGui's packed colour of the first glyph
};

class RealImGui {
 public:
  // Builds the table and puts it, for this object's lifetime, in place of the
  // recorder's in `host_table` (the table the test host hands the add-on).
  explicit RealImGui(vantor::host::ImGuiFunctionTable& host_table, RealImGuiOptions options = {});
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
  // Why the options' font could not be used (ImGui's built-in font is used
  // instead); empty when it was loaded.
  const std::string& font_error() const { return font_error_; }
  // The mouse for the next frames (tooltips of the item under it), and
  // whether ImGui draws its cursor there. Negative: no mouse.
  void SetMouse(float x, float y, bool draw_cursor);
  // Input for the next frames, as a platform layer hands it to ImGui: the left
  // mouse button, Ctrl and Enter held, and text typed (taken by the next frame).
  void SetMouseButton(bool down) { mouse_down_ = down; }
  void SetKeys(bool ctrl, bool enter) {
    ctrl_ = ctrl;
    enter_ = enter;
  }
  void Type(const std::string& text) { typed_ += text; }

  // Of the last frame that passed: its widgets in drawing order, its text, and
  // a picture of it (the display cropped below the last thing drawn).
  const std::vector<RealImGuiItem>& items() const { return items_; }
  std::vector<TextRun> Text() const;
  bool Picture(Rgba8Image& out, std::string& error) const;

  // Called by the assertion hook and the adapters.
  void Error(const std::string& text) { errors_.push_back(text); }
  void LogItem(const char* entry, const std::string& label);
  static RealImGui* Active();

 private:
  void NewContext();
  void LoadFont();
  vantor::host::ImGuiFunctionTable& host_table_;
  RealImGuiOptions options_;
  std::string font_error_;
  std::vector<char> font_data_;  // the atlas reads the font from here
  float mouse_x_ = -1.0f, mouse_y_ = -1.0f;
  bool draw_cursor_ = false;
  bool mouse_down_ = false, ctrl_ = false, enter_ = false;
  std::string typed_;
  std::vector<RealImGuiItem> items_, frame_items_;
  bool frame_passed_ = false;
  vantor::host::ImGuiFunctionTable previous_table_;
  vantor::host::ImGuiFunctionTable table_{};
  vantor::host::ImGuiStyle style_{};
  void* context_ = nullptr;
  std::vector<std::string> errors_;
  int frame_ = 0;
  int vertices_ = 0;
};

}  // namespace vantor::testhost
