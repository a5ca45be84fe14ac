/*
 * Runs an overlay's ImGui calls on a real ImGui context and reads the finished frame back. The
 * constructor fills a function table with adapters and copies it over the host's; the destructor
 * puts the former table back. DrawFrame makes its object active, hands the stored input to ImGui,
 * runs the contents between NewFrame and Render, and publishes the result if no assertion stopped
 * it. Adapters find their object through the shared active pointer; a value they cannot map, like
 * a failed ImGui assertion, is recorded there and thrown, and DrawFrame then replaces the context.
 * Text and Picture work from the draw lists the context still holds.
 */
#include "testhost/real_imgui/real_imgui.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>

namespace vantor::testhost {

namespace hi = vantor::host::imgui;
using HostVec2 = vantor::host::ImVec2;
using HostVec4 = vantor::host::ImVec4;

namespace {

// Set by DrawFrame, and by LoadFont while it builds a font; both put the former value back
// afterwards. GetStyle and Log use it without a null check, so the entries that rely on them must
// be called inside a frame.
RealImGui* active = nullptr;

// ImGui's assertion, raised by the hook that replaces the C library's
// assertion handler in the program (assert_hook.cpp).
struct Assertion : std::runtime_error {
  using std::runtime_error::runtime_error;
};

::ImVec2 In(const HostVec2& v) { return {v.x, v.y}; }
::ImVec4 In(const HostVec4& v) { return {v.x, v.y, v.z, v.w}; }
// The host's vector getters fill a caller's pointer and also return it, so the adapters can return
// this result directly.
HostVec2* Out(HostVec2* out, const ::ImVec2& v) {
  *out = {v.x, v.y};
  return out;
}

// Records the value on the active object and then throws, so control never returns to the caller.
// Col, StyleVar and Flags run while a call's arguments are worked out, so the ImGui function
// itself has not started when this throws.
void Unmapped(const char* what, long value) {
  char text[160];
  std::snprintf(text, sizeof text, "%s 0x%lx has no 1.86 equivalent in the adapter", what, value);
  RealImGui::Active()->Error(text);
  throw Assertion(text);
}

// Colour indices of version 19250 that the overlay uses, by name in 1.86.
ImGuiCol Col(int32_t index) {
  // The versions can number the same colour differently, so an index must not be passed through
  // unchanged. A further colour needs its own case; without one the default throws, and the return
  // after it is never reached.
  switch (index) {
    case hi::kColText: return ImGuiCol_Text;
    case hi::kColTextDisabled: return ImGuiCol_TextDisabled;
    case hi::kColFrameBg: return ImGuiCol_FrameBg;
    case hi::kColFrameBgHovered: return ImGuiCol_FrameBgHovered;
    case hi::kColFrameBgActive: return ImGuiCol_FrameBgActive;
    case hi::kColSliderGrab: return ImGuiCol_SliderGrab;
    case hi::kColSliderGrabActive: return ImGuiCol_SliderGrabActive;
    case hi::kColButton: return ImGuiCol_Button;
    case hi::kColButtonHovered: return ImGuiCol_ButtonHovered;
    case hi::kColButtonActive: return ImGuiCol_ButtonActive;
    case hi::kColHeader: return ImGuiCol_Header;
    case hi::kColHeaderHovered: return ImGuiCol_HeaderHovered;
    case hi::kColHeaderActive: return ImGuiCol_HeaderActive;
    case hi::kColTextSelectedBg: return ImGuiCol_TextSelectedBg;
    default: Unmapped("colour index", index); return 0;
  }
}

ImGuiStyleVar StyleVar(int32_t index) {
  if (index == hi::kStyleVarFrameRounding) return ImGuiStyleVar_FrameRounding;
  Unmapped("style variable", index);
  return 0;
}

// Flags: each known bit of version 19250 to its 1.86 bit; any other bit is an error.
int Flags(const char* what, int32_t flags, std::initializer_list<std::pair<int32_t, int>> bits) {
  // Each translated bit is taken out of `flags`, so what remains at the end has no mapping. With
  // the button pairs, 5 gives left and middle and leaves 0, while 9 leaves 8 and is an error. An
  // empty list accepts only 0.
  int out = 0;
  for (const auto& [host_bit, bit] : bits) {
    if ((flags & host_bit) != 0) {
      out |= bit;
      flags &= ~host_bit;
    }
  }
  if (flags != 0) Unmapped(what, flags);
  return out;
}

// The input text callback: 1.86's data (no context field, other flag values)
// handed to the overlay's callback in the host's layout, and back.
struct TextCallback {
  // Lives on the stack of the InputTextWithHint adapter, which is long enough because ImGui runs
  // the callback during that call.
  vantor::host::ImGuiInputTextCallback callback;
  void* user_data;
};
int TextCallbackAdapter(ImGuiInputTextCallbackData* data) {
  auto* outer = static_cast<TextCallback*>(data->UserData);
  vantor::host::ImGuiInputTextCallbackData host{};
  host.EventFlag = data->EventFlag == ImGuiInputTextFlags_CallbackResize ? hi::kInputTextCallbackResize : 0;
  // Resize is the one event mapped, so 0 here means that ImGui raised another one.
  if (host.EventFlag == 0) Unmapped("input text callback event", data->EventFlag);
  host.UserData = outer->user_data;
  host.EventChar = data->EventChar;
  host.EventKey = data->EventKey;
  host.Buf = data->Buf;
  host.BufTextLen = data->BufTextLen;
  host.BufSize = data->BufSize;
  host.BufDirty = data->BufDirty;
  host.CursorPos = data->CursorPos;
  host.SelectionStart = data->SelectionStart;
  host.SelectionEnd = data->SelectionEnd;
  const int result = outer->callback(&host);
  // ImGui goes on with the buffer, length and size it finds in `data`, so a buffer the callback
  // reallocated has to be copied back. Cursor and selection travel one way: changes made to them
  // stay in `host`.
  data->Buf = host.Buf;
  data->BufTextLen = host.BufTextLen;
  data->BufSize = host.BufSize;
  data->BufDirty = host.BufDirty;
  return result;
}

// Works on a copy of `args`, because the caller still passes the original to ImGui and a va_list
// can be walked only once. Text beyond 2047 characters is cut, which affects the logged label and
// not what ImGui draws.
std::string Format(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char text[2048];
  std::vsnprintf(text, sizeof text, fmt, copy);
  va_end(copy);
  return text;
}

// Call this straight after the widget: LogItem reads the rectangle of ImGui's last item, so
// another item in between would give the wrong one.
void Log(const char* entry, const char* label) { RealImGui::Active()->LogItem(entry, label); }

// The reset icon of the host's icon font (U+F0E2), drawn with the font's own
// anticlockwise arrow.
constexpr ImWchar kResetIconCodepoint = 0xF0E2;
// The glyph keeps this code point after the remapping in LoadFont, so Text() reads a drawn reset
// icon back as U+21BA, not U+F0E2.
constexpr ImWchar kResetIconStandIn = 0x21BA;
// Enter's index in io.KeysDown (1.86 maps its keys through io.KeyMap).
constexpr int kEnterKey = 13;

// Inclusive first and last pairs, ended by 0. ImGui keeps the pointer instead of copying the
// array, so it must outlive the atlas.
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, kResetIconStandIn, kResetIconStandIn, 0};

// Each slot gets its own instantiation, so the function knows its index without being passed
// anything. It must not return, since the caller expects whatever the slot's real type returns.
template <size_t N>
[[noreturn]] void WrongEntry() {
  std::fprintf(stderr, "real ImGui table: the overlay called entry %zu, which the adapter does not fill\n", N);
  std::abort();
}
// Expands to one assignment per index: slots[0] gets WrongEntry<0>, slots[1] gets WrongEntry<1>,
// and so on.
template <size_t... N>
void FillWrongEntries(void** slots, std::index_sequence<N...>) {
  ((slots[N] = reinterpret_cast<void*>(&WrongEntry<N>)), ...);
}

}  // namespace

RealImGui* RealImGui::Active() { return active; }

RealImGui::RealImGui(vantor::host::ImGuiFunctionTable& host_table, RealImGuiOptions options)
    : host_table_(host_table), options_(std::move(options)), previous_table_(host_table) {
  // Treats the table as a plain array of pointers, so it must hold nothing but function pointers
  // for the reported index to match the slot. The filling comes first; the assignments below then
  // replace the supported entries.
  constexpr size_t kEntries = sizeof(table_) / sizeof(void*);
  void* slots[kEntries];
  FillWrongEntries(slots, std::make_index_sequence<kEntries>{});
  std::memcpy(static_cast<void*>(&table_), slots, sizeof slots);

  // The lambdas capture nothing, as conversion to a plain function pointer demands, so they reach
  // the object through `active` and not through `this`.
  auto& t = table_;
  t.GetStyle = [] () -> vantor::host::ImGuiStyle& {
    // Only the base font size is read; 1.86 has no FontSizeBase, its font size is it.
    auto& style = active->style_;
    // Refreshed on every call, because PushFont and PopFont can change the current size.
    style.FontSizeBase = ImGui::GetFontSize();
    return style;
  };
  // The host's draw list and font types serve only as labels for ImGui's own pointers, which later
  // entries cast back. Nothing may read fields through the host types, whose layout belongs to the
  // other version.
  t.GetWindowDrawList = [] { return reinterpret_cast<vantor::host::ImDrawList*>(ImGui::GetWindowDrawList()); };
  // 1.86 cannot push a font at another size: the font is pushed at its own size.
  t.PushFont = [](vantor::host::ImFont* font, float) { ImGui::PushFont(reinterpret_cast<ImFont*>(font)); };
  t.PopFont = [] { ImGui::PopFont(); };
  t.GetFont = [] { return reinterpret_cast<vantor::host::ImFont*>(ImGui::GetFont()); };
  t.GetFontSize = [] { return ImGui::GetFontSize(); };
  t.PushStyleColor2 = [](int32_t index, const HostVec4& colour) { ImGui::PushStyleColor(Col(index), In(colour)); };
  t.PopStyleColor = [](int32_t count) { ImGui::PopStyleColor(count); };
  t.PushStyleVar = [](int32_t index, float value) { ImGui::PushStyleVar(StyleVar(index), value); };
  t.PopStyleVar = [](int32_t count) { ImGui::PopStyleVar(count); };
  t.CalcItemWidth = [] { return ImGui::CalcItemWidth(); };
  t.GetColorU32 = [](int32_t index, float alpha) -> uint32_t { return ImGui::GetColorU32(Col(index), alpha); };
  t.GetStyleColorVec4 = [](int32_t index) -> const HostVec4& {
    // Refers to the entry in ImGui's own style, which relies on both vector types being four
    // floats in the same order.
    return *reinterpret_cast<const HostVec4*>(&ImGui::GetStyleColorVec4(Col(index)));
  };
  t.GetCursorScreenPos = [](HostVec2* out) { return Out(out, ImGui::GetCursorScreenPos()); };
  t.GetCursorPos = [](HostVec2* out) { return Out(out, ImGui::GetCursorPos()); };
  t.SetCursorPos = [](const HostVec2& pos) { ImGui::SetCursorPos(In(pos)); };
  t.SameLine = [](float offset, float spacing) { ImGui::SameLine(offset, spacing); };
  t.Indent = [](float width) { ImGui::Indent(width); };
  t.Unindent = [](float width) { ImGui::Unindent(width); };
  t.BeginGroup = [] { ImGui::BeginGroup(); };
  t.EndGroup = [] { ImGui::EndGroup(); };
  t.GetFrameHeight = [] { return ImGui::GetFrameHeight(); };
  t.PushID = [](const char* id) { ImGui::PushID(id); };
  t.PopID = [] { ImGui::PopID(); };
  t.TextUnformatted = [](const char* text, const char* end) {
    ImGui::TextUnformatted(text, end);
    // With a null `end` the text is zero-terminated; otherwise it may not be, so the range is
    // copied into a string first.
    Log("TextUnformatted", end != nullptr ? std::string(text, end).c_str() : text);
  };
  t.TextWrappedV = [](const char* fmt, va_list args) {
    // Formatted before the ImGui call, which uses up `args`.
    const std::string text = Format(fmt, args);
    ImGui::TextWrappedV(fmt, args);
    Log("TextWrapped", text.c_str());
  };
  t.LabelTextV = [](const char* label, const char* fmt, va_list args) {
    ImGui::LabelTextV(label, fmt, args);
    // Logs the label alone; the formatted value does not appear among the items.
    Log("LabelText", label);
  };
  t.BulletTextV = [](const char* fmt, va_list args) {
    const std::string text = Format(fmt, args);
    ImGui::BulletTextV(fmt, args);
    Log("BulletText", text.c_str());
  };
  t.Button = [](const char* label, const HostVec2& size) {
    const bool pressed = ImGui::Button(label, In(size));
    Log("Button", label);
    return pressed;
  };
  t.InvisibleButton = [](const char* id, const HostVec2& size, int32_t flags) {
    // ImGuiButtonFlags: the mouse-button bits are the same in both versions.
    return ImGui::InvisibleButton(
        id, In(size), Flags("button flags", flags, {{1, ImGuiButtonFlags_MouseButtonLeft},
                                                    {2, ImGuiButtonFlags_MouseButtonRight},
                                                    {4, ImGuiButtonFlags_MouseButtonMiddle}}));
  };
  t.SliderFloat = [](const char* label, float* v, float min, float max, const char* format, int32_t flags) {
    const bool changed =
        ImGui::SliderFloat(label, v, min, max, format,
                           Flags("slider flags", flags, {{hi::kSliderLogarithmic, ImGuiSliderFlags_Logarithmic},
                                                         {hi::kSliderNoInput, ImGuiSliderFlags_NoInput}}));
    Log("SliderFloat", label);
    return changed;
  };
  t.SliderInt = [](const char* label, int32_t* v, int32_t min, int32_t max, const char* format, int32_t flags) {
    const bool changed =
        ImGui::SliderInt(label, v, min, max, format,
                         Flags("slider flags", flags, {{hi::kSliderLogarithmic, ImGuiSliderFlags_Logarithmic},
                                                       {hi::kSliderNoInput, ImGuiSliderFlags_NoInput}}));
    Log("SliderInt", label);
    return changed;
  };
  t.InputTextWithHint = [](const char* label, const char* hint, char* buf, size_t size, int32_t flags,
                           vantor::host::ImGuiInputTextCallback callback, void* user_data) {
    const int mapped =
        Flags("input text flags", flags, {{hi::kInputTextCallbackResize, ImGuiInputTextFlags_CallbackResize}});
    TextCallback outer{callback, user_data};
    // The adapter calls the overlay's callback without a null check, so it is installed only when
    // there is one.
    const bool changed =
        callback == nullptr ? ImGui::InputTextWithHint(label, hint, buf, size, mapped)
                            : ImGui::InputTextWithHint(label, hint, buf, size, mapped, &TextCallbackAdapter, &outer);
    Log("InputTextWithHint", label);
    return changed;
  };
  t.TreeNodeEx = [](const char* label, int32_t flags) {
    const bool open = ImGui::TreeNodeEx(label, Flags("tree node flags", flags,
                                                     {{hi::kTreeNodeDefaultOpen, ImGuiTreeNodeFlags_DefaultOpen},
                                                      {hi::kTreeNodeSpanFullWidth, ImGuiTreeNodeFlags_SpanFullWidth}}));
    Log("TreeNodeEx", label);
    return open;
  };
  t.TreePop = [] { ImGui::TreePop(); };
  // 1.86 has no SetItemTooltip: it is IsItemHovered and SetTooltip.
  t.SetItemTooltipV = [](const char* fmt, va_list args) {
    // A tooltip is not logged, so it never shows up in items().
    if (ImGui::IsItemHovered()) ImGui::SetTooltipV(fmt, args);
  };
  t.BeginDisabled = [](bool disabled) { ImGui::BeginDisabled(disabled); };
  t.EndDisabled = [] { ImGui::EndDisabled(); };
  t.IsItemHovered = [](int32_t flags) { return ImGui::IsItemHovered(Flags("hovered flags", flags, {})); };
  t.CalcTextSize = [](HostVec2* out, const char* text, const char* end, bool hide, float wrap) {
    return Out(out, ImGui::CalcTextSize(text, end, hide, wrap));
  };
  t.ColorConvertRGBtoHSV = [](float r, float g, float b, float& h, float& s, float& v) {
    ImGui::ColorConvertRGBtoHSV(r, g, b, h, s, v);
  };
  t.ColorConvertHSVtoRGB = [](float h, float s, float v, float& r, float& g, float& b) {
    ImGui::ColorConvertHSVtoRGB(h, s, v, r, g, b);
  };
  t.GetMousePos = [](HostVec2* out) { return Out(out, ImGui::GetMousePos()); };
  t.ImDrawList_AddRectFilled = [](vantor::host::ImDrawList* list, const HostVec2& min, const HostVec2& max,
                                  uint32_t colour, float rounding, int32_t flags) {
    reinterpret_cast<ImDrawList*>(list)->AddRectFilled(In(min), In(max), colour, rounding,
                                                        Flags("draw flags", flags, {}));
  };
  t.ImDrawList_AddText2 = [](vantor::host::ImDrawList* list, vantor::host::ImFont* font, float size,
                             const HostVec2& pos, uint32_t colour, const char* begin, const char* end, float wrap,
                             const HostVec4* clip) {
    // AddText takes the clip rectangle by pointer, so the converted copy needs a local that lasts
    // through the call. Null stays null and means no extra clipping.
    const ::ImVec4 clip_rect = clip != nullptr ? In(*clip) : ::ImVec4{};
    reinterpret_cast<ImDrawList*>(list)->AddText(reinterpret_cast<const ImFont*>(font), size, In(pos), colour, begin,
                                                 end, wrap, clip != nullptr ? &clip_rect : nullptr);
  };
  NewContext();
  // Published last: if building the context throws, the host's table is still as it was.
  host_table_ = table_;
}

// Runs at construction and again after a failed frame. A new context starts from ImGui's defaults,
// so any setting that frames depend on has to be made here.
void RealImGui::NewContext() {
  auto* context = ImGui::CreateContext();
  context_ = context;
  ImGui::SetCurrentContext(context);  // CreateContext makes it current only when none is
  ImGuiIO& io = ImGui::GetIO();
  // Null names keep ImGui from reading or writing its settings and log files, so no state carries
  // over between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ::ImVec2(options_.display_width, options_.display_height);
  // A fixed step makes ImGui's timing depend on the number of frames and not on the clock.
  io.DeltaTime = 1.0f / 60.0f;
  io.KeyMap[ImGuiKey_Enter] = kEnterKey;
  LoadFont();
}

// Tries the options' font and falls back to the built-in one. A failure is told through
// font_error_ and leaves the atlas cleared; the texture request further down then builds the
// default font.
void RealImGui::LoadFont() {
  ImGuiIO& io = ImGui::GetIO();
  font_error_.clear();
  if (!options_.font_file.empty()) {
    const std::string& file = options_.font_file;
    std::ifstream in(file, std::ios::binary);
    // Saved at once, since later library calls may change errno.
    const int open_error = errno;
    std::string read_error;
    try {
      font_data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& e) {  // libstdc++ throws on reading a folder
      read_error = e.what();
      font_data_.clear();
    }
    // The tags stb_truetype (ImGui's rasteriser) takes as one font.
    static const char* const kTags[] = {"\x00\x01\x00\x00", "OTTO", "true", "typ1", "1\x00\x00\x00"};
    // The size test comes first, so memcmp has four bytes to read even when the file was missing
    // or empty. The tags contain zero bytes, which rules out a string comparison.
    const bool tagged = font_data_.size() >= 12 && std::any_of(std::begin(kTags), std::end(kTags), [&](const char* tag) {
                          return std::memcmp(font_data_.data(), tag, 4) == 0;
                        });
    if (!in.is_open()) {
      font_error_ = "cannot open the font file " + file + ": " + std::strerror(open_error);
    } else if (in.bad() || !read_error.empty()) {
      font_error_ = "cannot read the font file " + file + (read_error.empty() ? "" : ": " + read_error);
    } else if (!tagged) {
      font_error_ = "the font file " + file + " is not a TrueType or OpenType font";
    } else {
      // ImGui's own checks of the font end the load, not the process.
      RealImGui* previous = active;
      // The constructor gets here with no frame running. Without an active object
      // RaiseImGuiAssertion would abort the process instead of throwing.
      active = this;
      try {
        ImFontConfig config;
        // The bytes belong to font_data_; an owning atlas would free them a second time. The
        // vector must stay unchanged while this atlas is in use.
        config.FontDataOwnedByAtlas = false;
        io.Fonts->AddFontFromMemoryTTF(font_data_.data(), int(font_data_.size()), options_.font_size, &config,
                                       kGlyphRanges);
        if (!io.Fonts->Build()) font_error_ = "ImGui cannot build a font atlas from " + file;
      } catch (const Assertion& e) {
        font_error_ = "ImGui cannot load the font file " + file + ": " + e.what();
        // Removes the entry that RaiseImGuiAssertion has just added, so a bad font is reported in
        // font_error_ and not among the frame errors.
        errors_.pop_back();
      }
      active = previous;
    }
    if (!font_error_.empty()) io.Fonts->Clear();
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  // The pixels' address serves as the texture's ID. Draw commands carry it, and Picture passes the
  // same ID to the rasteriser to match them.
  io.Fonts->SetTexID(static_cast<ImTextureID>(pixels));
  if (!options_.font_file.empty() && font_error_.empty()) {
    // Remapping needs a font that is already built, hence its place after the texture request. It
    // is skipped after a fallback, where Fonts[0] is the built-in font.
    io.Fonts->Fonts[0]->AddRemapChar(kResetIconCodepoint, kResetIconStandIn);
  }
}

// Stored here and copied to ImGui by each DrawFrame, so the mouse survives a replaced context.
void RealImGui::SetMouse(float x, float y, bool draw_cursor) {
  mouse_x_ = x;
  mouse_y_ = y;
  draw_cursor_ = draw_cursor;
}

void RealImGui::LogItem(const char* entry, const std::string& label) {
  const ::ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // "Size##width" is logged as "Size". Without "##", find returns npos and substr keeps the whole
  // label.
  frame_items_.push_back({entry, label.substr(0, label.find("##")), min.x, min.y, max.x, max.y});
}

// The context goes before the members do, while the font data its atlas points to still exists.
// The null check matters because DestroyContext(nullptr) would destroy whichever context is
// current.
RealImGui::~RealImGui() {
  host_table_ = previous_table_;
  if (context_ != nullptr) ImGui::DestroyContext(static_cast<ImGuiContext*>(context_));
}

bool RealImGui::DrawFrame(TestHost& host) {
  return DrawFrame([&host] { host.DrawOverlays(); });
}

bool RealImGui::DrawFrame(const std::function<void()>& contents) {
  const size_t errors_before = errors_.size();
  RealImGui* previous = active;
  active = this;
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(context_));
  try {
    ImGuiIO& io = ImGui::GetIO();
    // ImGui takes -FLT_MAX as no mouse. Only x is tested, so a negative y alone still counts as a
    // position. All input has to be set before NewFrame, which reads it.
    io.MousePos = mouse_x_ < 0.0f ? ::ImVec2(-FLT_MAX, -FLT_MAX) : ::ImVec2(mouse_x_, mouse_y_);
    io.MouseDrawCursor = draw_cursor_;
    io.MouseDown[0] = mouse_down_;
    io.KeyCtrl = ctrl_;
    io.KeysDown[kEnterKey] = enter_;
    for (unsigned char c : typed_) io.AddInputCharacter(c);
    typed_.clear();
    frame_items_.clear();
    // Stays false until Render has finished, so Text and Picture refuse a frame that was broken
    // off.
    frame_passed_ = false;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(::ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(::ImVec2(options_.window_width, options_.window_height));
    ImGui::Begin("Vantor", nullptr, ImGuiWindowFlags_NoSavedSettings);
    contents();
    ImGui::End();
    ImGui::Render();
    vertices_ = ImGui::GetDrawData()->TotalVtxCount;
    // Copied only at this point, so after a failed frame items() still gives the widgets of the
    // last one that passed.
    items_ = frame_items_;
    frame_passed_ = true;
  } catch (const Assertion&) {
    // The failed frame's context is taken apart with checks still on; when
    // its broken state fails one more, it is left as it is.
    auto* failed = static_cast<ImGuiContext*>(context_);
    // Cleared before anything else can throw, so the destructor, Text and Picture do not touch a
    // context that is being destroyed.
    context_ = nullptr;
    const size_t errors = errors_.size();
    try {
      ImGui::DestroyContext(failed);
    } catch (const Assertion&) {
      // Drops what the teardown added but keeps the error that ended the frame. With none before,
      // the frame makes it 1, the teardown 2, and this sets it back to 1, so DrawFrame still
      // returns false.
      errors_.resize(errors);
    }
    NewContext();
  }
  ++frame_;
  active = previous;
  return errors_.size() == errors_before;
}

namespace {

// Writes one to three bytes, which covers code points up to 0xFFFF. U+21BA, for example, becomes
// E2 86 BA.
void AppendUtf8(std::string& out, unsigned int c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Recovers text by matching vertices to the font's glyphs through their texture corners, then
// joining neighbours into runs. The result is empty unless the latest frame passed, because a
// failed one takes its draw lists with it. It leaves this object's context current.
std::vector<TextRun> RealImGui::Text() const {
  std::vector<TextRun> runs;
  if (!frame_passed_ || context_ == nullptr) return runs;
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(context_));
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  // A glyph's quad is four vertices with its texture corners in ImGui's order.
  std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
  for (const ImFontGlyph& glyph : font->Glyphs) {
    // Exact float keys work because ImGui copies a glyph's texture corners into the vertices
    // unchanged. Invisible glyphs such as the space get no quad, so they are left out.
    if (glyph.Visible) by_corner[{glyph.U0, glyph.V0}] = &glyph;
  }
  const float space = font->FindGlyph(' ')->AdvanceX;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const auto& vertices = data->CmdLists[l]->VtxBuffer;
    float pen_x = 0.0f, line_y = 0.0f;
    bool open = false;
    for (int i = 0; i + 3 < vertices.Size;) {
      const ImDrawVert* v = &vertices[i];
      const auto found = by_corner.find({v[0].uv.x, v[0].uv.y});
      const ImFontGlyph* g = found == by_corner.end() ? nullptr : found->second;
      // All four corners must match, since a shape's vertex could share one corner with a glyph.
      // Shapes have varying vertex counts, so after a mismatch the scan moves on by one vertex,
      // and by four only after a glyph.
      if (g == nullptr || v[1].uv.x != g->U1 || v[1].uv.y != g->V0 || v[2].uv.x != g->U1 || v[2].uv.y != g->V1 ||
          v[3].uv.x != g->U0 || v[3].uv.y != g->V1) {
        open = false;
        ++i;
        continue;
      }
      // Taking off the glyph's own offset gives the pen position and line top, which do not depend
      // on the letter's shape.
      const float glyph_pen = v[0].pos.x - g->X0, glyph_line = v[0].pos.y - g->Y0;
      const float gap = glyph_pen - pen_x;
      // A new run starts after a shape, on another line, on a step back, on a wide gap or on a new
      // colour. `!open` is tested first, so runs.back() is never reached while `runs` is empty.
      if (!open || glyph_line != line_y || gap < -0.5f || gap > 2.5f * space || v[0].col != runs.back().colour) {
        runs.push_back({"", v[0].pos.x, v[0].pos.y, v[2].pos.x, v[2].pos.y, v[0].col});
        open = true;
      } else {
        // Spaces leave only a gap, so they are counted from its width. With a space 7 wide, a gap
        // of 14 gives two spaces, and one of 20 exceeds 17.5 and has already started a new run.
        for (int s = int(std::lround(gap / space)); s > 0; --s) runs.back().text += ' ';
      }
      TextRun& run = runs.back();
      AppendUtf8(run.text, g->Codepoint);
      run.min_x = std::min(run.min_x, v[0].pos.x);
      run.min_y = std::min(run.min_y, v[0].pos.y);
      run.max_x = std::max(run.max_x, v[2].pos.x);
      run.max_y = std::max(run.max_y, v[2].pos.y);
      // Where the next glyph would start if no space lay between.
      pen_x = glyph_pen + g->AdvanceX;
      line_y = glyph_line;
      i += 4;
    }
  }
  return runs;
}

bool RealImGui::Picture(Rgba8Image& out, std::string& error) const {
  if (!frame_passed_ || context_ == nullptr) {
    error = "no frame has been drawn";
    return false;
  }
  ImGui::SetCurrentContext(static_cast<ImGuiContext*>(context_));
  const ImDrawData* data = ImGui::GetDrawData();
  // The extent starts at 0 and takes in every vertex, including those a clip rectangle hides, so
  // negative coordinates cannot give a negative size.
  float right = 0.0f, bottom = 0.0f;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      right = std::max(right, v.pos.x);
      bottom = std::max(bottom, v.pos.y);
    }
  }
  // Rounded up so that a partly covered last pixel stays in: 412.3 gives 413. The display size is
  // the upper limit.
  const auto width = uint32_t(std::min(std::ceil(right), options_.display_width));
  const auto height = uint32_t(std::min(std::ceil(bottom), options_.display_height));
  unsigned char* pixels = nullptr;
  int texture_width = 0, texture_height = 0;
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->GetTexDataAsRGBA32(&pixels, &texture_width, &texture_height);
  const DrawTexture texture{io.Fonts->TexID, pixels, texture_width, texture_height};
  static const float kBackground[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  return RasteriseDrawData(*data, texture, width, height, kBackground, out, error);
}

// The hook's side: records ImGui's failed assertion and leaves the frame.
[[noreturn]] void RaiseImGuiAssertion(const char* expression, const char* file, unsigned line) {
  // Must not return, as the assertion's caller would carry on with a broken state. With an active
  // object it throws, for DrawFrame or LoadFont to catch; without one nobody would, so the process
  // ends.
  std::string text = std::string("IM_ASSERT(") + expression + ") failed at " + file + ":" + std::to_string(line);
  if (RealImGui* imgui = RealImGui::Active()) {
    imgui->Error(text);
    throw Assertion(text);
  }
  std::fprintf(stderr, "%s (outside a frame)\n", text.c_str());
  std::abort();
}

}  // namespace vantor::testhost
