/*
 * Fills an ImGui function table with functions that log calls instead of drawing, and lets a test
 * play the user. The table functions get no object pointer, so they reach the recorder through
 * active_recorder, which the constructor sets. A test queues slider moves, presses or text;
 * BeginFrame moves them into the frame, widgets claim them through TakeAction while the overlay
 * draws, and EndFrame reports open stacks and unclaimed actions. Calls and errors stay readable
 * until the next BeginFrame clears them. ID paths, the disabled state and the font size are
 * derived from stacks that the push and pop functions keep on the recorder.
 */
#include "testhost/imgui_recorder.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "testhost/testhost.hpp"

namespace vantor::testhost {

namespace {

using vantor::host::ImDrawList;
using vantor::host::ImFont;
using vantor::host::ImGuiInputTextCallback;
using vantor::host::ImGuiInputTextCallbackData;
using vantor::host::ImGuiStyle;
using vantor::host::ImVec2;
using vantor::host::ImVec4;
namespace ig = vantor::host::imgui;

// The recorder the table functions write to: the newest one constructed, with the earlier one kept
// in its previous_. Null while no recorder exists, so the table must not be called then.
ImGuiRecorder* active_recorder = nullptr;

// Stand-ins for the objects ImGui hands out and only gets back.
char font_object;
char draw_list_object;

// Fixed metrics let a test work out sizes by hand: a 4-character button is 4 * 7 = 28 wide, and a
// frame at the base font size is 16 + 2 * 3 = 22 high.
constexpr float kBaseFontSize = 16.0f;
constexpr float kFramePaddingY = 3.0f;
constexpr float kItemWidth = 200.0f;
constexpr float kCharWidth = 7.0f;
const ImVec2 kWindowOrigin{100.0f, 100.0f};

// std::to_chars writes the shortest text that reads back as the same float and ignores the locale,
// so 16.0f is logged as "16" and tests can compare call texts exactly.
std::string Num(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// Takes 64 bits so that both signed flags and unsigned 32-bit colours pass through unchanged; a
// colour such as 0x80ffffff would turn negative in an int32_t.
std::string Hex(int64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// Building a std::string from a null pointer is undefined, so null is logged as a visible marker
// instead.
std::string Str(const char* text) { return text != nullptr ? text : "(null)"; }

// The separator depends on text already written, so an empty first part leaves no leading comma,
// while an empty later part still shows as ", ".
std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// Formats in two passes: the first only measures, the second writes. Measuring uses up a va_list,
// hence the copy; args itself is used up by the second pass, so the caller must not read it again.
// An empty result and a formatting error both give "".
std::string VFormat(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  // The size passed counts the terminating NUL, which lands on the string's own terminator;
  // without the + 1 the last character would be cut off.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

// Needs a live recorder, since Active() dereferences the pointer without a check.
ImGuiRecorder& R() { return ImGuiRecorder::Active(); }

// The top of font_stack is the current size. BeginFrame puts the base size at the bottom and
// PopFont refuses to remove it, so the fallback matters only if the stack was emptied some other
// way.
float FontSize() { return R().font_stack.empty() ? kBaseFontSize : R().font_stack.back(); }
float FrameHeight() { return FontSize() + 2.0f * kFramePaddingY; }

// The text of a buffer up to its first NUL, never past its end.
std::string BoundedText(const char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return {};
  // memchr stops at size, so a buffer filled to the brim without a NUL is read whole and no
  // further.
  const void* end = std::memchr(buffer, '\0', size);
  return std::string(buffer, end != nullptr ? static_cast<const char*>(end) - buffer : static_cast<ptrdiff_t>(size));
}

// Turns the window-relative cursor into screen coordinates: right after BeginFrame the cursor (8,
// 40) gives (108, 140).
ImVec2 ScreenCursor() { return ImVec2{kWindowOrigin.x + R().cursor.x, kWindowOrigin.y + R().cursor.y}; }

// Places the item's rectangle at the cursor for a later IsItemHovered. The cursor itself does not
// advance, so items drawn without a SetCursorPos in between share the same top left corner. A
// button labelled "Play" in a new frame covers x 108 to 136 and y 140 to 162.
void SetLastItem(ImVec2 size) {
  R().last_item_min = ScreenCursor();
  R().last_item_max = ImVec2{R().last_item_min.x + size.x, R().last_item_min.y + size.y};
}

// --- Style and colours -----------------------------------------------------

ImGuiStyle& GetStyle() {
  R().Record("GetStyle", "", "");
  return R().style();
}

const ImVec4& GetStyleColorVec4(int32_t idx) {
  R().Record("GetStyleColorVec4", std::to_string(idx), "");
  if (idx < 0 || idx >= ig::kColCount) {
    // The error makes the bad index visible to the test, while colour 0 still gives the caller a
    // valid reference to go on with.
    R().Error("GetStyleColorVec4: colour index out of range: " + std::to_string(idx));
    return R().style_color(0);
  }
  return R().style_color(idx);
}

// Packs the colour with red in the lowest byte and alpha in the highest. An index out of range
// uses a default ImVec4 and logs no error, unlike GetStyleColorVec4.
uint32_t GetColorU32(int32_t idx, float alpha_mul) {
  R().Record("GetColorU32", Join({std::to_string(idx), Num(alpha_mul)}), "");
  const ImVec4 c = idx >= 0 && idx < ig::kColCount ? R().style_color(idx) : ImVec4{};
  // Adding 0.5 before the cast rounds to the nearest step: 0.5 * 255 + 0.5 = 128. White with
  // alpha_mul 0.5 thus becomes 0x80ffffff. The clamp keeps a channel from spilling into its
  // neighbour.
  auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return byte(c.x) | (byte(c.y) << 8) | (byte(c.z) << 16) | (byte(c.w * alpha_mul) << 24);
}

// Hue comes out in [0, 1), in sixths of the colour circle counted from red. For (0.2, 0.4, 0.8)
// blue is the maximum and delta is 0.6, so s = 0.6 / 0.8 = 0.75, v = 0.8 and h = (4 + (0.2 - 0.4)
// / 0.6) / 6, about 0.611.
void RgbToHsv(float r, float g, float b, float& h, float& s, float& v) {
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float delta = max - min;
  v = max;
  s = max > 0.0f ? delta / max : 0.0f;
  // Greys have no hue; returning here also avoids dividing by a zero delta below.
  if (delta <= 0.0f) {
    h = 0.0f;
    return;
  }
  float hue;
  if (max == r) {
    hue = (g - b) / delta;
  } else if (max == g) {
    hue = 2.0f + (b - r) / delta;
  } else {
    hue = 4.0f + (r - g) / delta;
  }
  hue /= 6.0f;
  // With red as the maximum and blue above green the hue is negative. (1, 0, 0.5) gives -0.5 / 6,
  // about -0.083, which wraps to about 0.917.
  if (hue < 0.0f) hue += 1.0f;
  h = hue;
}

// Inverse of RgbToHsv for a hue from 0 to 1. The hue (0.611, 0.75, 0.8) scales to about 3.667:
// sector 3 with f about 0.667, so p = 0.2 and q = 0.4, which gives back (0.2, 0.4, 0.8).
void HsvToRgb(float h, float s, float v, float& r, float& g, float& b) {
  if (s <= 0.0f) {
    r = g = b = v;
    return;
  }
  // fmod folds a hue of exactly 1 back to 0, so it means red just as 0 does.
  const float scaled = std::fmod(h, 1.0f) * 6.0f;
  const int sector = static_cast<int>(scaled);
  const float f = scaled - static_cast<float>(sector);
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - s * f);
  const float t = v * (1.0f - s * (1.0f - f));
  switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
}

void ColorConvertRGBtoHSV(float r, float g, float b, float& h, float& s, float& v) {
  RgbToHsv(r, g, b, h, s, v);
  R().Record("ColorConvertRGBtoHSV", Join({Num(r), Num(g), Num(b)}), "");
}

void ColorConvertHSVtoRGB(float h, float s, float v, float& r, float& g, float& b) {
  HsvToRgb(h, s, v, r, g, b);
  R().Record("ColorConvertHSVtoRGB", Join({Num(h), Num(s), Num(v)}), "");
}

// The colour goes on the stack only, for the balance check. The palette that GetStyleColorVec4 and
// GetColorU32 read does not change.
void PushStyleColor(int32_t idx, const ImVec4& col) {
  R().Record("PushStyleColor", Join({std::to_string(idx), Num(col.x), Num(col.y), Num(col.z), Num(col.w)}), "");
  R().color_stack.push_back(col);
}

void PopStyleColor(int32_t count) {
  R().Record("PopStyleColor", std::to_string(count), "");
  // The sign is tested first, because a negative count would turn into a huge size_t in the
  // comparison and in the resize below.
  if (count < 0 || static_cast<size_t>(count) > R().color_stack.size()) {
    R().Error("PopStyleColor(" + std::to_string(count) + ") with " + std::to_string(R().color_stack.size()) +
              " pushed");
    // Popping too much empties the stack, so the mistake is reported once here and EndFrame does
    // not add an unbalanced push to it.
    R().color_stack.clear();
    return;
  }
  R().color_stack.resize(R().color_stack.size() - static_cast<size_t>(count));
}

void PushStyleVar(int32_t idx, float val) {
  R().Record("PushStyleVar", Join({std::to_string(idx), Num(val)}), "");
  // Only tracks the nesting: the value is not applied to the style that GetStyle returns.
  R().style_var_stack.emplace_back(idx, val);
}

void PopStyleVar(int32_t count) {
  R().Record("PopStyleVar", std::to_string(count), "");
  if (count < 0 || static_cast<size_t>(count) > R().style_var_stack.size()) {
    R().Error("PopStyleVar(" + std::to_string(count) + ") with " + std::to_string(R().style_var_stack.size()) +
              " pushed");
    R().style_var_stack.clear();
    return;
  }
  R().style_var_stack.resize(R().style_var_stack.size() - static_cast<size_t>(count));
}

// --- Fonts -------------------------------------------------------------------

ImFont* GetFont() {
  R().Record("GetFont", "", "");
  return reinterpret_cast<ImFont*>(&font_object);
}

float GetFontSize() {
  R().Record("GetFontSize", "", "");
  // Appends the result to the logged text, which reads "GetFontSize() -> 16" at the base size.
  R().SetLastReturn(Num(FontSize()));
  return FontSize();
}

void PushFont(ImFont* font, float size) {
  R().Record("PushFont", Join({font == reinterpret_cast<ImFont*>(&font_object) ? "font" : "other font", Num(size)}),
             "");
  // A size of zero or less keeps the current size but still pushes an entry, so each PushFont has
  // one for its PopFont.
  R().font_stack.push_back(size > 0.0f ? size : FontSize());
}

void PopFont() {
  R().Record("PopFont", "", "");
  // The bottom entry is the base size from BeginFrame, not a PushFont. Keeping it also keeps the
  // size - 1 in EndFrame from wrapping below zero.
  if (R().font_stack.size() <= 1) {
    R().Error("PopFont without PushFont");
    return;
  }
  R().font_stack.pop_back();
}

// --- Layout --------------------------------------------------------------------

ImVec2* GetCursorPos(ImVec2* out) {
  R().Record("GetCursorPos", "", "");
  R().SetLastReturn(Join({Num(R().cursor.x), Num(R().cursor.y)}));
  *out = R().cursor;
  return out;
}

void SetCursorPos(const ImVec2& pos) {
  R().Record("SetCursorPos", Join({Num(pos.x), Num(pos.y)}), "");
  R().cursor = pos;
}

ImVec2* GetCursorScreenPos(ImVec2* out) {
  R().Record("GetCursorScreenPos", "", "");
  *out = ScreenCursor();
  return out;
}

void SameLine(float offset, float spacing) { R().Record("SameLine", Join({Num(offset), Num(spacing)}), ""); }
void Indent(float width) { R().Record("Indent", Num(width), ""); }
void Unindent(float width) { R().Record("Unindent", Num(width), ""); }

void BeginGroup() {
  R().Record("BeginGroup", "", "");
  // Groups only count depth; they change neither the cursor nor the last item's rectangle.
  ++R().group_depth;
}

void EndGroup() {
  R().Record("EndGroup", "", "");
  if (R().group_depth == 0) {
    R().Error("EndGroup without BeginGroup");
    return;
  }
  --R().group_depth;
}

float CalcItemWidth() {
  R().Record("CalcItemWidth", "", "");
  return kItemWidth;
}

float GetFrameHeight() {
  R().Record("GetFrameHeight", "", "");
  return FrameHeight();
}

// Measures with a fixed width per character (byte), so the result does not depend on a real font.
// A text_end marks the end of text that may lack a NUL; otherwise the text runs to its NUL.
ImVec2* CalcTextSize(ImVec2* out, const char* text, const char* text_end, bool hide_after_double_hash,
                     float wrap_width) {
  std::string shown = text == nullptr ? "" : text_end != nullptr ? std::string(text, text_end) : std::string(text);
  // Drops ImGui's hidden ID suffix: "Reset##bloom" is measured and logged as "Reset". Without
  // "##", find returns npos and substr keeps the whole text.
  if (hide_after_double_hash) shown = shown.substr(0, shown.find("##"));
  R().Record("CalcTextSize", Join({shown, hide_after_double_hash ? "true" : "false", Num(wrap_width)}), shown);
  float width = kCharWidth * static_cast<float>(shown.size());
  float lines = 1.0f;
  // Wrapping is by width alone, not by words: 40 characters are 280 wide, so a wrap width of 100
  // gives ceil(2.8) = 3 lines and, at the base font size, a result of 100 by 48.
  if (wrap_width > 0.0f && width > wrap_width) {
    lines = std::ceil(width / wrap_width);
    width = wrap_width;
  }
  *out = ImVec2{width, lines * FontSize()};
  return out;
}

// --- Tree nodes, IDs, disabled blocks ----------------------------------------------

bool TreeNodeEx(const char* label, int32_t flags) {
  const std::string name = Str(label);
  auto stored = R().tree_open.find(name);
  const bool open = stored != R().tree_open.end() ? stored->second : (flags & ig::kTreeNodeDefaultOpen) != 0;
  R().Record("TreeNodeEx", Join({name, Hex(flags)}), name, open);
  if (open) {
    R().tree_stack.push_back(name);
    R().id_stack.push_back(name);  // an open node's children live under its ID
  }
  return open;
}

void TreePop() {
  R().Record("TreePop", "", "");
  // An open node put one entry on each stack, so both must have something to pop. A closed node
  // pushed nothing and must not be popped.
  if (R().tree_stack.empty() || R().id_stack.empty()) {
    R().Error("TreePop without an open tree node");
    return;
  }
  R().tree_stack.pop_back();
  R().id_stack.pop_back();
}

void PushID(const char* id) {
  R().Record("PushID", Str(id), Str(id));
  R().id_stack.push_back(Str(id));
}

void PopID() {
  R().Record("PopID", "", "");
  // Open tree nodes hold entries on id_stack too. Unless it is longer than tree_stack, there is no
  // entry left that came from PushID.
  if (R().id_stack.size() <= R().tree_stack.size()) {
    R().Error("PopID without PushID");
    return;
  }
  R().id_stack.pop_back();
}

void BeginDisabled(bool disabled) {
  R().Record("BeginDisabled", disabled ? "true" : "false", "");
  // False is pushed as well, since EndDisabled pops one entry per BeginDisabled whatever its value
  // was.
  R().disabled_stack.push_back(disabled);
}

void EndDisabled() {
  R().Record("EndDisabled", "", "");
  if (R().disabled_stack.empty()) {
    R().Error("EndDisabled without BeginDisabled");
    return;
  }
  R().disabled_stack.pop_back();
}

// --- Widgets -----------------------------------------------------------------------

bool SliderFloat(const char* label, float* v, float v_min, float v_max, const char* format, int32_t flags) {
  const std::string name = Str(label);
  R().Record("SliderFloat", Join({name, Num(*v), Num(v_min), Num(v_max), Str(format), Hex(flags)}), name);
  SetLastItem(ImVec2{kItemWidth, FrameHeight()});
  auto action = R().TakeAction(ImGuiRecorder::Action::Kind::kSlider, name);
  if (!action) return false;
  *v = action->value;
  R().SetLastResult(true);
  return true;
}

bool SliderInt(const char* label, int32_t* v, int32_t v_min, int32_t v_max, const char* format, int32_t flags) {
  const std::string name = Str(label);
  R().Record("SliderInt", Join({name, std::to_string(*v), std::to_string(v_min), std::to_string(v_max), Str(format),
                                Hex(flags)}),
             name);
  SetLastItem(ImVec2{kItemWidth, FrameHeight()});
  auto action = R().TakeAction(ImGuiRecorder::Action::Kind::kSlider, name);
  // Slider actions carry a float for both slider types; the cast cuts the fraction off, so 2.9
  // becomes 2.
  if (!action) return false;
  *v = static_cast<int32_t>(action->value);
  R().SetLastResult(true);
  return true;
}

bool Button(const char* label, const ImVec2& size) {
  const std::string name = Str(label);
  R().Record("Button", Join({name, Num(size.x), Num(size.y)}), name);
  // The item rectangle follows the label length; the requested size is only logged.
  SetLastItem(ImVec2{kCharWidth * static_cast<float>(name.size()), FrameHeight()});
  const bool pressed = R().TakeAction(ImGuiRecorder::Action::Kind::kButton, name).has_value();
  R().SetLastResult(pressed);
  return pressed;
}

// Shares the button action kind with Button, so PressButton works on both, with the id as the
// target. Here the given size does set the item rectangle.
bool InvisibleButton(const char* id, const ImVec2& size, int32_t flags) {
  const std::string name = Str(id);
  R().Record("InvisibleButton", Join({name, Num(size.x), Num(size.y), Hex(flags)}), name);
  SetLastItem(size);
  const bool pressed = R().TakeAction(ImGuiRecorder::Action::Kind::kButton, name).has_value();
  R().SetLastResult(pressed);
  return pressed;
}

// Plays a queued EnterText as an edit that replaces the whole buffer. The log holds the text from
// before the edit.
bool InputTextWithHint(const char* label, const char* hint, char* buf, size_t buf_size, int32_t flags,
                       ImGuiInputTextCallback callback, void* user_data) {
  const std::string name = Str(label);
  const std::string current = BoundedText(buf, buf_size);
  R().Record("InputTextWithHint", Join({name, Str(hint), current, std::to_string(buf_size), Hex(flags)}), name);
  SetLastItem(ImVec2{kItemWidth, FrameHeight()});
  auto action = R().TakeAction(ImGuiRecorder::Action::Kind::kText, name);
  if (!action) return false;
  const std::string& text = action->text;
  // Text that does not fit with its NUL asks the caller to grow the buffer, as ImGui does when the
  // resize flag is set. For "hello" in a 4-byte buffer, 5 + 1 > 4, so the callback sees BufTextLen
  // 5 and BufSize 6.
  if (text.size() + 1 > buf_size && (flags & ig::kInputTextCallbackResize) != 0 && callback != nullptr) {
    ImGuiInputTextCallbackData data;
    data.EventFlag = ig::kInputTextCallbackResize;
    data.Flags = flags;
    data.UserData = user_data;
    data.Buf = buf;
    data.BufTextLen = static_cast<int32_t>(text.size());
    data.BufSize = static_cast<int32_t>(text.size() + 1);
    callback(&data);
    // The callback may have moved its storage, so the pointer and size are read back; writing
    // through the old pointer could hit freed memory.
    buf = data.Buf;
    buf_size = static_cast<size_t>(data.BufSize);
  }
  if (buf == nullptr || buf_size == 0) return false;
  // If the buffer was not grown, the text is cut to leave room for the NUL: a 4-byte buffer takes
  // "hel".
  const size_t copied = std::min(text.size(), buf_size - 1);
  std::memcpy(buf, text.data(), copied);
  buf[copied] = '\0';
  R().SetLastResult(true);
  return true;
}

// Logged without the V of the table entry, so tests look it up as "LabelText". The formatted value
// appears among the arguments, while the label is what Find matches.
void LabelTextV(const char* label, const char* fmt, va_list args) {
  const std::string text = VFormat(fmt, args);
  R().Record("LabelText", Join({Str(label), text}), Str(label));
}

void BulletTextV(const char* fmt, va_list args) {
  const std::string text = VFormat(fmt, args);
  R().Record("BulletText", text, text);
}

void TextWrappedV(const char* fmt, va_list args) {
  const std::string text = VFormat(fmt, args);
  R().Record("TextWrapped", text, text);
}

void TextUnformatted(const char* text, const char* text_end) {
  const std::string shown = text == nullptr ? "" : text_end != nullptr ? std::string(text, text_end) : std::string(text);
  R().Record("TextUnformatted", shown, shown);
}

// Logs the tooltip whether or not the last item is hovered, so a test can read it without placing
// the mouse.
void SetItemTooltipV(const char* fmt, va_list args) {
  const std::string text = VFormat(fmt, args);
  R().Record("SetItemTooltip", text, text);
}

// --- Items, input, drawing ------------------------------------------------------------

bool IsItemHovered(int32_t flags) {
  const ImVec2 mouse = R().mouse();
  // The rectangle includes its left and top edges but not its right and bottom ones, so a point on
  // the border of two touching items belongs to one of them. The flags are logged but do not
  // change the answer.
  const bool hovered = mouse.x >= R().last_item_min.x && mouse.x < R().last_item_max.x &&
                       mouse.y >= R().last_item_min.y && mouse.y < R().last_item_max.y;
  R().Record("IsItemHovered", Hex(flags), "", hovered);
  return hovered;
}

ImVec2* GetMousePos(ImVec2* out) {
  R().Record("GetMousePos", "", "");
  *out = R().mouse();
  return out;
}

ImDrawList* GetWindowDrawList() {
  R().Record("GetWindowDrawList", "", "");
  return reinterpret_cast<ImDrawList*>(&draw_list_object);
}

void DrawListAddRectFilled(ImDrawList*, const ImVec2& p_min, const ImVec2& p_max, uint32_t col, float rounding,
                           int32_t flags) {
  R().Record("DrawListAddRectFilled",
             Join({Num(p_min.x), Num(p_min.y), Num(p_max.x), Num(p_max.y), Hex(col), Num(rounding), Hex(flags)}), "");
}

void DrawListAddText(ImDrawList*, ImFont*, float font_size, const ImVec2& pos, uint32_t col, const char* text_begin,
                     const char* text_end, float wrap_width, const ImVec4*) {
  const std::string shown =
      text_begin == nullptr ? "" : text_end != nullptr ? std::string(text_begin, text_end) : std::string(text_begin);
  R().Record("DrawListAddText", Join({Num(font_size), Num(pos.x), Num(pos.y), Hex(col), shown, Num(wrap_width)}),
             shown);
}

// Every entry the overlay has no business calling reports itself (ImGui's
// entries take at most a handful of arguments, all ignored here).
template <size_t N>
void WrongEntry() {
  R().Error("ImGui table entry " + std::to_string(N) + " called: not an entry the add-on uses");
}

// Instantiates one WrongEntry per table slot, so the error can name the index of the entry that
// was called.
template <size_t... N>
void FillWrongEntries(vantor::host::ImGuiFunctionTable& table, std::index_sequence<N...>) {
  void* entries[] = {reinterpret_cast<void*>(&WrongEntry<N>)...};
  // The table is overwritten as an array of pointers; this stops the build if the entry count and
  // the table's size disagree.
  static_assert(sizeof(entries) == sizeof(table));
  std::memcpy(static_cast<void*>(&table), entries, sizeof(entries));
}

// A target matches by its label alone, by the full ID path, or by the end of that path from a "/"
// on. For the label "Strength" under "Effects/Bloom", the targets "Strength" and "Bloom/Strength"
// match, but "oom/Strength" does not, since the character before it is no "/".
bool Matches(const std::string& target, const std::string& label, const std::string& id_path) {
  if (target == label) return true;
  const std::string full = id_path.empty() ? label : id_path + "/" + label;
  if (full == target) return true;
  return full.size() > target.size() && full.compare(full.size() - target.size(), target.size(), target) == 0 &&
         full[full.size() - target.size() - 1] == '/';
}

}  // namespace

// Becomes the active recorder and remembers the one before it. Nested recorders must be destroyed
// in reverse order for the destructor to hand the role back properly.
ImGuiRecorder::ImGuiRecorder(vantor::host::ImGuiFunctionTable& table) : table_(table) {
  previous_ = active_recorder;
  active_recorder = this;
  style_.FontSizeBase = kBaseFontSize;
  // A fixed palette: every colour saturated enough that a tint shows.
  for (int32_t i = 0; i < ig::kColCount; ++i) {
    // Red repeats every 20 entries while alpha keeps rising, so entries 1 and 21 share red 0.21
    // but differ in alpha, 0.505 against 0.605.
    colors_[i] = ImVec4{0.20f + 0.01f * static_cast<float>(i % 20), 0.40f, 0.80f, 0.50f + 0.005f * static_cast<float>(i)};
  }
  colors_[ig::kColText] = ImVec4{1.0f, 1.0f, 1.0f, 1.0f};
  colors_[ig::kColTextDisabled] = ImVec4{0.5f, 0.5f, 0.5f, 0.9f};

  // Must come before the assignments below, because it overwrites the whole table. Entries not
  // assigned afterwards keep reporting an error.
  FillWrongEntries(table, std::make_index_sequence<vantor::host::kImGuiTableEntries>{});
  table.GetStyle = &GetStyle;
  table.GetStyleColorVec4 = &GetStyleColorVec4;
  table.GetColorU32 = &GetColorU32;
  table.ColorConvertRGBtoHSV = &ColorConvertRGBtoHSV;
  table.ColorConvertHSVtoRGB = &ColorConvertHSVtoRGB;
  table.PushStyleColor2 = &PushStyleColor;
  table.PopStyleColor = &PopStyleColor;
  table.PushStyleVar = &PushStyleVar;
  table.PopStyleVar = &PopStyleVar;
  table.GetFont = &GetFont;
  table.GetFontSize = &GetFontSize;
  table.PushFont = &PushFont;
  table.PopFont = &PopFont;
  table.GetCursorPos = &GetCursorPos;
  table.SetCursorPos = &SetCursorPos;
  table.GetCursorScreenPos = &GetCursorScreenPos;
  table.SameLine = &SameLine;
  table.Indent = &Indent;
  table.Unindent = &Unindent;
  table.BeginGroup = &BeginGroup;
  table.EndGroup = &EndGroup;
  table.CalcItemWidth = &CalcItemWidth;
  table.GetFrameHeight = &GetFrameHeight;
  table.CalcTextSize = &CalcTextSize;
  table.TreeNodeEx = &TreeNodeEx;
  table.TreePop = &TreePop;
  table.PushID = &PushID;
  table.PopID = &PopID;
  table.BeginDisabled = &BeginDisabled;
  table.EndDisabled = &EndDisabled;
  table.SliderFloat = &SliderFloat;
  table.SliderInt = &SliderInt;
  table.Button = &Button;
  table.InvisibleButton = &InvisibleButton;
  table.InputTextWithHint = &InputTextWithHint;
  table.LabelTextV = &LabelTextV;
  table.BulletTextV = &BulletTextV;
  table.TextWrappedV = &TextWrappedV;
  table.TextUnformatted = &TextUnformatted;
  table.SetItemTooltipV = &SetItemTooltipV;
  table.IsItemHovered = &IsItemHovered;
  table.GetMousePos = &GetMousePos;
  table.GetWindowDrawList = &GetWindowDrawList;
  table.ImDrawList_AddRectFilled = &DrawListAddRectFilled;
  table.ImDrawList_AddText2 = &DrawListAddText;
  // Sets up the base font and the cursor, so the table can be called even before the first
  // DrawFrame.
  BeginFrame();
}

ImGuiRecorder::~ImGuiRecorder() {
  if (active_recorder == this) active_recorder = previous_;
}

ImGuiRecorder& ImGuiRecorder::Active() { return *active_recorder; }

// Does not check the index; callers keep it within 0 to kColCount - 1. The reference is writable,
// and a change lasts across frames because BeginFrame leaves the palette alone.
vantor::host::ImVec4& ImGuiRecorder::style_color(int32_t index) { return colors_[index]; }

// Clears what belongs to one frame. The tree_open states, the style and the palette carry over, so
// a node opened by a test stays open.
void ImGuiRecorder::BeginFrame() {
  calls_.clear();
  errors_.clear();
  unmatched_.clear();
  id_stack.clear();
  disabled_stack.clear();
  color_stack.clear();
  style_var_stack.clear();
  font_stack.assign(1, kBaseFontSize);
  tree_stack.clear();
  group_depth = 0;
  cursor = ImVec2{8.0f, 40.0f};
  last_item_min = last_item_max = ImVec2{};
  // Only actions queued before this point take part in the frame; one queued while the overlay
  // draws waits for the next. The clear is needed because a moved-from vector has no guaranteed
  // content.
  frame_actions_ = std::move(pending_);
  pending_.clear();
}

// Run after the overlay has drawn: whatever is still on a stack was never closed, and an action
// still queued found no enabled widget to take it.
void ImGuiRecorder::EndFrame() {
  auto check = [&](size_t open, const char* what) {
    if (open != 0) errors_.push_back(std::string("unbalanced ") + what + ": " + std::to_string(open) + " left open");
  };
  // Entries that belong to open tree nodes are left out, as the next check counts them. With 3 IDs
  // and 2 open nodes, 1 is reported as PushID and 2 as TreeNodeEx. The min keeps the subtraction
  // from wrapping below zero.
  check(id_stack.size() - std::min(id_stack.size(), tree_stack.size()), "PushID");
  check(tree_stack.size(), "TreeNodeEx");
  check(disabled_stack.size(), "BeginDisabled");
  check(color_stack.size(), "PushStyleColor");
  check(style_var_stack.size(), "PushStyleVar");
  check(font_stack.size() - 1, "PushFont");
  check(static_cast<size_t>(group_depth), "BeginGroup");
  for (const auto& action : frame_actions_) unmatched_.push_back(action.target);
  frame_actions_.clear();
}

void ImGuiRecorder::DrawFrame(TestHost& host) {
  BeginFrame();
  host.DrawOverlays();
  EndFrame();
}

std::vector<std::string> ImGuiRecorder::Texts() const {
  std::vector<std::string> texts;
  for (const auto& call : calls_) texts.push_back(call.text);
  return texts;
}

std::vector<ImGuiCall> ImGuiRecorder::Calls(const std::string& name) const {
  std::vector<ImGuiCall> found;
  for (const auto& call : calls_) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

// Returns a copy of the first match in call order; when several widgets share a label, a longer
// target such as "Bloom/Strength" picks the right one.
std::optional<ImGuiCall> ImGuiRecorder::Find(const std::string& name, const std::string& target) const {
  for (const auto& call : calls_) {
    if (call.name == name && Matches(target, call.label, call.id_path)) return call;
  }
  return std::nullopt;
}

void ImGuiRecorder::MoveSlider(const std::string& target, float value) {
  pending_.push_back({Action::Kind::kSlider, target, value, {}});
}

void ImGuiRecorder::PressButton(const std::string& target) { pending_.push_back({Action::Kind::kButton, target, 0.0f, {}}); }

void ImGuiRecorder::EnterText(const std::string& target, const std::string& text) {
  pending_.push_back({Action::Kind::kText, target, 0.0f, text});
}

void ImGuiRecorder::SetTreeNodeOpen(const std::string& label, bool open) { tree_open[label] = open; }

// The ID path and disabled state are taken at the moment of the call. Functions that push
// therefore record first, so their own entry does not count, and functions that pop record while
// theirs still does.
void ImGuiRecorder::Record(const std::string& name, const std::string& arguments, const std::string& label,
                           bool result) {
  calls_.push_back({name, name + "(" + arguments + ")", label, IdPath(), Disabled(), result});
}

void ImGuiRecorder::SetLastReturn(const std::string& value) {
  if (!calls_.empty()) calls_.back().text += " -> " + value;
}

// Widgets log their call before they know whether an action hits them, then set the result here.
// It changes the newest call, so nothing else may be recorded in between.
void ImGuiRecorder::SetLastResult(bool result) {
  if (!calls_.empty()) calls_.back().result = result;
}

std::string ImGuiRecorder::IdPath() const {
  std::string path;
  for (const auto& id : id_stack) {
    if (!path.empty()) path += '/';
    path += id;
  }
  return path;
}

// One true entry is enough: a BeginDisabled(false) inside a disabled block does not enable its
// widgets again.
bool ImGuiRecorder::Disabled() const {
  return std::any_of(disabled_stack.begin(), disabled_stack.end(), [](bool d) { return d; });
}

// Hands out the first queued action of this kind that fits the widget and removes it, so one press
// is seen by one widget call only. An action aimed at a disabled widget stays queued and its
// target ends up in unmatched_.
std::optional<ImGuiRecorder::Action> ImGuiRecorder::TakeAction(Action::Kind kind, const std::string& label) {
  if (Disabled()) return std::nullopt;  // a disabled widget does not respond
  const std::string path = IdPath();
  for (auto it = frame_actions_.begin(); it != frame_actions_.end(); ++it) {
    if (it->kind == kind && Matches(it->target, label, path)) {
      // Copied before the erase, which destroys the element the iterator points to.
      Action action = *it;
      frame_actions_.erase(it);
      return action;
    }
  }
  return std::nullopt;
}

}  // namespace vantor::testhost
