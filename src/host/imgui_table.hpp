#pragma once
// The Dear ImGui function table (version 19250) that the host hands out. The
// add-on links no ImGui: the settings overlay calls every ImGui function through
// this table. It lists exactly the entry points and flag values the overlay
// uses, each entry a plain function pointer; the value types are our own
// declarations of what those entry points pass.
#include <cstddef>
#include <cstdint>

namespace vantor::host {

struct ImVec2 {
  float x = 0.0f;
  float y = 0.0f;
};

struct ImVec4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
};

// Opaque objects of the host's ImGui context, only passed back to it.
struct ImFont;
struct ImDrawList;

// The part of the style the overlay reads. The host owns the object; the
// overlay only reads through the reference GetStyle returns.
struct ImGuiStyle {
  float FontSizeBase = 0.0f;  // the base font size, before scaling
};

// What an input text callback receives; the overlay handles only the resize
// request of CallbackResize.
struct ImGuiInputTextCallbackData {
  int32_t EventFlag = 0;  // the one flag that triggered this call
  int32_t Flags = 0;      // the flags the input was drawn with
  void* UserData = nullptr;
  char* Buf = nullptr;     // in: current buffer; a resize callback hands back the new one
  int32_t BufTextLen = 0;  // length of the text the buffer must hold
  int32_t BufSize = 0;     // size of Buf in bytes, including the terminating NUL
  bool BufDirty = false;
};
using ImGuiInputTextCallback = int (*)(ImGuiInputTextCallbackData* data);

namespace imgui {

// Colour indices (ImGuiCol).
inline constexpr int32_t kColText = 0;
inline constexpr int32_t kColTextDisabled = 1;
inline constexpr int32_t kColFrameBg = 7;
inline constexpr int32_t kColFrameBgHovered = 8;
inline constexpr int32_t kColFrameBgActive = 9;
inline constexpr int32_t kColSliderGrab = 19;
inline constexpr int32_t kColSliderGrabActive = 20;
inline constexpr int32_t kColButton = 21;
inline constexpr int32_t kColButtonHovered = 22;
inline constexpr int32_t kColButtonActive = 23;
inline constexpr int32_t kColHeader = 24;
inline constexpr int32_t kColHeaderHovered = 25;
inline constexpr int32_t kColHeaderActive = 26;
inline constexpr int32_t kCol53 = 53;  // tinted with the other widget colours
inline constexpr int32_t kColCount = 64;  // upper bound of the indices above

// Style variable indices (ImGuiStyleVar).
inline constexpr int32_t kStyleVarFrameRounding = 12;

// ImGuiTreeNodeFlags.
inline constexpr int32_t kTreeNodeDefaultOpen = 0x20;
inline constexpr int32_t kTreeNodeSpanFullWidth = 0x1000;

// ImGuiSliderFlags.
inline constexpr int32_t kSliderLogarithmic = 0x20;
inline constexpr int32_t kSliderNoInput = 0x80;

// ImGuiInputTextFlags.
inline constexpr int32_t kInputTextCallbackResize = 0x400000;

}  // namespace imgui

struct ImGuiFunctionTable {
  // The ImGui version the table was handed out for (set by the host).
  uint32_t version = 0;

  // Style and colours.
  ImGuiStyle& (*GetStyle)() = nullptr;
  const ImVec4* (*GetStyleColorVec4)(int32_t idx) = nullptr;
  uint32_t (*GetColorU32)(int32_t idx, float alpha_mul) = nullptr;
  void (*ColorConvertRGBtoHSV)(float r, float g, float b, float& out_h, float& out_s, float& out_v) = nullptr;
  void (*ColorConvertHSVtoRGB)(float h, float s, float v, float& out_r, float& out_g, float& out_b) = nullptr;
  void (*PushStyleColor)(int32_t idx, const ImVec4& col) = nullptr;
  void (*PopStyleColor)(int32_t count) = nullptr;
  void (*PushStyleVar)(int32_t idx, float val) = nullptr;
  void (*PopStyleVar)(int32_t count) = nullptr;

  // Fonts.
  ImFont* (*GetFont)() = nullptr;
  float (*GetFontSize)() = nullptr;
  void (*PushFont)(ImFont* font, float font_size_base) = nullptr;
  void (*PopFont)() = nullptr;

  // Layout.
  ImVec2 (*GetCursorPos)() = nullptr;
  void (*SetCursorPos)(const ImVec2& local_pos) = nullptr;
  ImVec2 (*GetCursorScreenPos)() = nullptr;
  void (*SameLine)(float offset_from_start_x, float spacing) = nullptr;
  void (*Indent)(float indent_w) = nullptr;
  void (*Unindent)(float indent_w) = nullptr;
  void (*BeginGroup)() = nullptr;
  void (*EndGroup)() = nullptr;
  float (*CalcItemWidth)() = nullptr;
  float (*GetFrameHeight)() = nullptr;
  ImVec2 (*CalcTextSize)(const char* text, const char* text_end, bool hide_text_after_double_hash,
                         float wrap_width) = nullptr;

  // Tree nodes, IDs, disabled blocks.
  bool (*TreeNodeEx)(const char* label, int32_t flags) = nullptr;
  void (*TreePop)() = nullptr;
  void (*PushID)(const char* str_id) = nullptr;
  void (*PopID)() = nullptr;
  void (*BeginDisabled)(bool disabled) = nullptr;
  void (*EndDisabled)() = nullptr;

  // Widgets.
  bool (*SliderFloat)(const char* label, float* v, float v_min, float v_max, const char* format,
                      int32_t flags) = nullptr;
  bool (*SliderInt)(const char* label, int32_t* v, int32_t v_min, int32_t v_max, const char* format,
                    int32_t flags) = nullptr;
  bool (*Button)(const char* label, const ImVec2& size) = nullptr;
  bool (*InvisibleButton)(const char* str_id, const ImVec2& size, int32_t flags) = nullptr;
  bool (*InputTextWithHint)(const char* label, const char* hint, char* buf, size_t buf_size, int32_t flags,
                            ImGuiInputTextCallback callback, void* user_data) = nullptr;
  void (*LabelText)(const char* label, const char* fmt, ...) = nullptr;
  void (*BulletText)(const char* fmt, ...) = nullptr;
  void (*TextWrapped)(const char* fmt, ...) = nullptr;
  void (*TextUnformatted)(const char* text, const char* text_end) = nullptr;
  void (*SetItemTooltip)(const char* fmt, ...) = nullptr;

  // Items and input.
  bool (*IsItemHovered)(int32_t flags) = nullptr;
  ImVec2 (*GetMousePos)() = nullptr;

  // Drawing (the draw list's member functions, with the list passed first).
  ImDrawList* (*GetWindowDrawList)() = nullptr;
  void (*DrawListAddRectFilled)(ImDrawList* draw_list, const ImVec2& p_min, const ImVec2& p_max, uint32_t col,
                                float rounding, int32_t flags) = nullptr;
  void (*DrawListAddText)(ImDrawList* draw_list, ImFont* font, float font_size, const ImVec2& pos, uint32_t col,
                          const char* text_begin, const char* text_end, float wrap_width,
                          const ImVec4* cpu_fine_clip_rect) = nullptr;
};

}  // namespace vantor::host
