/*
 * Draws the settings overlay with the host's own ImGui by calling through an array of function
 * pointers. A call enters a method of the `ImGui` wrapper, goes through the matching entry of
 * ImGuiFunctionTable into the host, and comes back either as a plain return value or through a
 * local that the host fills. The small structs declared first cross that boundary in memory, so
 * their sizes and offsets are asserted at compile time, and the offsets assume 8-byte pointers.
 * The wrapper holds just the table's address: colours, fonts, IDs and layout live in the host's
 * context. Callers must therefore balance the push/pop and begin/end calls themselves.
 */
#pragma once
// The Dear ImGui function table that the host hands out for ImGui version
// 19250 (Dear ImGui 1.92.5, docking branch). The add-on links no ImGui: the
// settings overlay calls every ImGui function through this table.
//
// Layout. The table is a plain array of function pointers in the order of the
// host's list (Dear ImGui's own declaration order), 421 entries, no header
// field: entry n is at byte 8 n. Every entry is declared, also those the add-on
// never calls, with its real parameter types; the offsets of the entries the
// overlay calls and the table's size are asserted below. Overloads carry a
// number (PushStyleColor2 is the ImVec4 overload), member functions of ImGui's
// helper classes take their object first, and printf-style functions are
// present only in their va_list form.
//
// Returns of ImVec2 and ImVec4. The host's ImGui is built with MSVC, which
// returns these (classes with constructors) through a hidden pointer passed
// first; g++ for mingw returns an 8-byte class in a register. Such entries are
// declared with the hidden pointer explicit, returning it. Call them through
// `ImGui` below, which gives every entry the overlay uses its natural form.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace vantor::host {

// Two packed floats, shared with the host as raw memory. Most entries take it by const reference,
// which is passed as an address, so the host reads these bytes directly.
struct ImVec2 {
  float x = 0.0f;
  float y = 0.0f;
};
// The host writes a whole vector through the pointers handed over in Vec2 and CalcTextSize. If
// this type were smaller than the host's, that write would run past the local variable.
static_assert(sizeof(ImVec2) == 8);

// Used for colours, where x, y, z and w are red, green, blue and alpha in the range 0 to 1, and
// for the clip rectangle of DrawListAddText, where x, y is the upper-left and z, w the lower-right
// corner.
struct ImVec4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
};
// PushStyleColor hands the host the address of one of these, and GetStyleColorVec4 points into the
// host's memory, so the four floats must lie without padding just as they do there.
static_assert(sizeof(ImVec4) == 16);

// Objects of the host's ImGui context, only passed back to it.
struct ImGuiContext;
struct ImGuiIO;
// Obtained from GetFont and handed back to PushFont or DrawListAddText. The type is incomplete
// here, so code can hold a pointer to a font but cannot copy it or read its fields.
struct ImFont;
struct ImFontBaked;
// The ImDrawList_ entries take a pointer to this as their first argument in place of `this`. The
// overlay gets that pointer from GetWindowDrawList, and the object belongs to the host's ImGui.
struct ImDrawList;
struct ImDrawListSharedData;
struct ImDrawCmd;
struct ImGuiStorage;
// The clipper is normally an object on the caller's stack, and ConstructImGuiListClipper expects
// the address of storage for it. With this incomplete declaration the storage cannot be sized, so
// using the clipper entries first needs a definition with the host's exact layout.
struct ImGuiListClipper;
struct ImGuiViewport;
struct ImGuiWindowClass;
struct ImGuiPayload;
struct ImGuiTableSortSpecs;
struct ImGuiMultiSelectIO;
struct ImGuiSizeCallbackData;

// A texture reference, passed by value to the image functions (16 bytes).
struct ImTextureRef {
  // Dear ImGui uses the texture object when this pointer is set and falls back to the plain
  // identifier below when it is null, so a reference normally carries one of the two.
  void* texture_data = nullptr;
  uint64_t texture_id = 0;
};
// On 64-bit Windows a 16-byte struct passed by value travels as the address of a copy made by the
// caller. The size must match because the host reads both fields from that copy.
static_assert(sizeof(ImTextureRef) == 16);

// The part of the style the overlay reads. The host owns the object; the
// overlay only reads through the reference GetStyle returns.
struct ImGuiStyle {
  // Stays the first member, because no assertion checks its offset and the host's object is read
  // in place. This declaration covers just the start of that object, so copying an ImGuiStyle or
  // taking its size does not cover the host's style. PushFont expects this unscaled size; passing
  // it the result of GetFontSize would apply the scaling twice.
  float FontSizeBase = 0.0f;  // the base font size, before scaling
};

// What an input text callback receives, as ImGui lays it out (64 bytes). The
// overlay handles only the resize request of CallbackResize.
struct ImGuiInputTextCallbackData {
  ImGuiContext* Ctx = nullptr;
  // A callback compares this with the flag it handles, here kInputTextCallbackResize, before
  // touching the buffer fields, since one callback can be registered for several kinds of event.
  int32_t EventFlag = 0;  // the one flag that triggered this call
  int32_t Flags = 0;      // the flags the input was drawn with
  // The user_data pointer given to InputTextWithHint, returned unchanged. It is how a plain
  // function pointer without captures reaches the string object that owns the buffer.
  void* UserData = nullptr;
  // Two bytes at offset 24, followed by two bytes of padding, so that EventKey lands at 28. A
  // 32-bit character type would leave the later offsets as they are but make the host's two
  // padding bytes part of the value.
  uint16_t EventChar = 0;  // character input (CallbackCharFilter)
  int32_t EventKey = 0;    // key pressed (CallbackCompletion, CallbackHistory)
  // The host continues with the address left here. After a resize has moved the storage, the old
  // address is dangling, so the callback must store the new one before it returns.
  char* Buf = nullptr;     // in: current buffer; a resize callback hands back the new one
  // Does not count the terminating NUL. A text of 5 bytes therefore needs a buffer of at least 6,
  // and a string class that adds its own terminator is resized to 5.
  int32_t BufTextLen = 0;  // length of the text the buffer must hold
  int32_t BufSize = 0;     // size of Buf in bytes, including the terminating NUL
  // Tells the host that the callback changed the text in Buf, so that it takes the contents over
  // again. The byte at 48 is followed by three bytes of padding before CursorPos at 52.
  bool BufDirty = false;
  // The cursor and both selection ends are byte offsets into Buf, not character counts, so a
  // two-byte UTF-8 character moves them by 2. Equal selection ends mean that nothing is selected.
  int32_t CursorPos = 0;
  int32_t SelectionStart = 0;
  int32_t SelectionEnd = 0;
};
// The last field starts at 60 and takes 4 bytes, which gives 64 with no tail padding on 8-byte
// alignment.
static_assert(sizeof(ImGuiInputTextCallbackData) == 64);
// SelectionStart has no check of its own, but CursorPos at 52 and SelectionEnd at 60 leave exactly
// the 4-byte slot at 56 for it once CursorPos has taken 52 to 55.
static_assert(
    offsetof(ImGuiInputTextCallbackData, EventFlag) == 8 && offsetof(ImGuiInputTextCallbackData, UserData) == 16 &&
    offsetof(ImGuiInputTextCallbackData, EventChar) == 24 && offsetof(ImGuiInputTextCallbackData, EventKey) == 28 &&
    offsetof(ImGuiInputTextCallbackData, Buf) == 32 && offsetof(ImGuiInputTextCallbackData, BufTextLen) == 40 &&
    offsetof(ImGuiInputTextCallbackData, BufSize) == 44 && offsetof(ImGuiInputTextCallbackData, BufDirty) == 48 &&
    offsetof(ImGuiInputTextCallbackData, CursorPos) == 52 && offsetof(ImGuiInputTextCallbackData, SelectionEnd) == 60);

using ImGuiInputTextCallback = int (*)(ImGuiInputTextCallbackData* data);
using ImGuiSizeCallback = void (*)(ImGuiSizeCallbackData* data);
using ImGuiMemAllocFunc = void* (*)(size_t size, void* user_data);
using ImGuiMemFreeFunc = void (*)(void* ptr, void* user_data);
using ImDrawCallback = void (*)(const ImDrawList* parent_list, const ImDrawCmd* cmd);

namespace imgui {

// Colour indices (ImGuiCol, docking branch).
inline constexpr int32_t kColText = 0;
// These indices are plain integers that the host uses to address its colour array. The compiler
// cannot tell a stale one from a correct one: a wrong number simply recolours a different element,
// so the values have to be compared with the enum of the ImGui version named at the top.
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
// The docking branch inserts two docking colours ahead of this entry, so the number differs from
// that of an ImGui built without docking.
inline constexpr int32_t kColTextSelectedBg = 53;
// Valid colour indices run from 0 to 61; this value is one past the last and is meant for loops
// and array sizes, not as an index.
inline constexpr int32_t kColCount = 62;  // number of colours of the style

// Style variable indices (ImGuiStyleVar).
inline constexpr int32_t kStyleVarFrameRounding = 12;

// ImGuiTreeNodeFlags.
inline constexpr int32_t kTreeNodeDefaultOpen = 0x20;
// Flags of one family combine with `|`: an initially open, full-width node is 0x20 | 0x1000 =
// 0x1020. The families share bit values, for example 0x20 is also kSliderLogarithmic, and since
// they are all int32_t, passing a flag to the wrong kind of widget compiles.
inline constexpr int32_t kTreeNodeSpanFullWidth = 0x1000;

// ImGuiSliderFlags.
inline constexpr int32_t kSliderLogarithmic = 0x20;
// Turns off typing a value into the slider. Typed values are otherwise not held to the slider's
// limits by default, so code that drops this flag has to clamp the result itself.
inline constexpr int32_t kSliderNoInput = 0x80;

// ImGuiInputTextFlags.
inline constexpr int32_t kInputTextCallbackResize = 0x400000;

}  // namespace imgui

// Parameter types: ImGui's flag and enum types (ImGuiWindowFlags, ImGuiCol,
// ImGuiKey, ...) are int32_t, ImGuiID and ImU32 uint32_t, ImWchar uint16_t,
// ImGuiSelectionUserData int64_t; fixed-size arrays (float[3]) are pointers.
struct ImGuiFunctionTable {
  // Entry 0, at byte 0. Adding or removing a line here shifts each later entry by 8 bytes and
  // breaks the assertions below. Swapping two lines between asserted entries changes neither the
  // size nor those offsets, so the order there has to be compared with the host's list by eye.
  ImGuiIO& (*GetIO)();
  ImGuiStyle& (*GetStyle)();
  const char* (*GetVersion)();
  bool (*Begin)(const char*, bool*, int32_t);
  void (*End)();
  bool (*BeginChild)(const char*, const ImVec2&, int32_t, int32_t);
  bool (*BeginChild2)(uint32_t, const ImVec2&, int32_t, int32_t);
  void (*EndChild)();
  bool (*IsWindowAppearing)();
  bool (*IsWindowCollapsed)();
  bool (*IsWindowFocused)(int32_t);
  bool (*IsWindowHovered)(int32_t);
  ImDrawList* (*GetWindowDrawList)();
  float (*GetWindowDpiScale)();
  // The pointer parameter is the result slot that MSVC passes first, and the same address comes
  // back as the return value. A caller passes the address of its own ImVec2 and may ignore the
  // return.
  ImVec2* (*GetWindowPos)(ImVec2*);
  ImVec2* (*GetWindowSize)(ImVec2*);
  float (*GetWindowWidth)();
  float (*GetWindowHeight)();
  void (*SetNextWindowPos)(const ImVec2&, int32_t, const ImVec2&);
  void (*SetNextWindowSize)(const ImVec2&, int32_t);
  void (*SetNextWindowSizeConstraints)(const ImVec2&, const ImVec2&, ImGuiSizeCallback, void*);
  void (*SetNextWindowContentSize)(const ImVec2&);
  void (*SetNextWindowCollapsed)(bool, int32_t);
  void (*SetNextWindowFocus)();
  void (*SetNextWindowScroll)(const ImVec2&);
  void (*SetNextWindowBgAlpha)(float);
  void (*SetWindowPos)(const ImVec2&, int32_t);
  void (*SetWindowSize)(const ImVec2&, int32_t);
  void (*SetWindowCollapsed)(bool, int32_t);
  void (*SetWindowFocus)();
  void (*SetWindowPos2)(const char*, const ImVec2&, int32_t);
  void (*SetWindowSize2)(const char*, const ImVec2&, int32_t);
  void (*SetWindowCollapsed2)(const char*, bool, int32_t);
  void (*SetWindowFocus2)(const char*);
  float (*GetScrollX)();
  float (*GetScrollY)();
  void (*SetScrollX)(float);
  void (*SetScrollY)(float);
  float (*GetScrollMaxX)();
  float (*GetScrollMaxY)();
  void (*SetScrollHereX)(float);
  void (*SetScrollHereY)(float);
  void (*SetScrollFromPosX)(float, float);
  void (*SetScrollFromPosY)(float, float);
  void (*PushFont)(ImFont*, float);
  void (*PopFont)();
  ImFont* (*GetFont)();
  float (*GetFontSize)();
  ImFontBaked* (*GetFontBaked)();
  // Takes the colour packed into 32 bits, while the next entry takes four floats. The second
  // parameters have unrelated types, so calling the wrong one of the two with a braced or integer
  // colour generally fails to compile.
  void (*PushStyleColor)(int32_t, uint32_t);
  void (*PushStyleColor2)(int32_t, const ImVec4&);
  void (*PopStyleColor)(int32_t);
  void (*PushStyleVar)(int32_t, float);
  void (*PushStyleVar2)(int32_t, const ImVec2&);
  void (*PushStyleVarX)(int32_t, float);
  void (*PushStyleVarY)(int32_t, float);
  void (*PopStyleVar)(int32_t);
  void (*PushItemFlag)(int32_t, bool);
  void (*PopItemFlag)();
  void (*PushItemWidth)(float);
  void (*PopItemWidth)();
  void (*SetNextItemWidth)(float);
  float (*CalcItemWidth)();
  void (*PushTextWrapPos)(float);
  void (*PopTextWrapPos)();
  ImVec2* (*GetFontTexUvWhitePixel)(ImVec2*);
  uint32_t (*GetColorU32)(int32_t, float);
  uint32_t (*GetColorU322)(const ImVec4&);
  uint32_t (*GetColorU323)(uint32_t, float);
  // Returns a reference, not an ImVec4 object. A reference comes back as an ordinary address in a
  // register under both compilers, so this entry needs no explicit result pointer.
  const ImVec4& (*GetStyleColorVec4)(int32_t);
  ImVec2* (*GetCursorScreenPos)(ImVec2*);
  void (*SetCursorScreenPos)(const ImVec2&);
  ImVec2* (*GetContentRegionAvail)(ImVec2*);
  ImVec2* (*GetCursorPos)(ImVec2*);
  float (*GetCursorPosX)();
  float (*GetCursorPosY)();
  void (*SetCursorPos)(const ImVec2&);
  void (*SetCursorPosX)(float);
  void (*SetCursorPosY)(float);
  ImVec2* (*GetCursorStartPos)(ImVec2*);
  void (*Separator)();
  void (*SameLine)(float, float);
  void (*NewLine)();
  void (*Spacing)();
  void (*Dummy)(const ImVec2&);
  void (*Indent)(float);
  void (*Unindent)(float);
  void (*BeginGroup)();
  void (*EndGroup)();
  void (*AlignTextToFramePadding)();
  float (*GetTextLineHeight)();
  float (*GetTextLineHeightWithSpacing)();
  float (*GetFrameHeight)();
  float (*GetFrameHeightWithSpacing)();
  void (*PushID)(const char*);
  void (*PushID2)(const char*, const char*);
  void (*PushID3)(const void*);
  void (*PushID4)(int32_t);
  void (*PopID)();
  uint32_t (*GetID)(const char*);
  uint32_t (*GetID2)(const char*, const char*);
  uint32_t (*GetID3)(const void*);
  uint32_t (*GetID4)(int32_t);
  void (*TextUnformatted)(const char*, const char*);
  // On 64-bit Windows a va_list is a plain pointer to the argument area for both compilers, which
  // is why an argument list started in the add-on can be read by the host.
  void (*TextV)(const char*, va_list);
  void (*TextColoredV)(const ImVec4&, const char*, va_list);
  void (*TextDisabledV)(const char*, va_list);
  void (*TextWrappedV)(const char*, va_list);
  void (*LabelTextV)(const char*, const char*, va_list);
  void (*BulletTextV)(const char*, va_list);
  void (*SeparatorText)(const char*);
  bool (*Button)(const char*, const ImVec2&);
  bool (*SmallButton)(const char*);
  bool (*InvisibleButton)(const char*, const ImVec2&, int32_t);
  bool (*ArrowButton)(const char*, int32_t);
  bool (*Checkbox)(const char*, bool*);
  bool (*CheckboxFlags)(const char*, int32_t*, int32_t);
  bool (*CheckboxFlags2)(const char*, uint32_t*, uint32_t);
  bool (*RadioButton)(const char*, bool);
  bool (*RadioButton2)(const char*, int32_t*, int32_t);
  void (*ProgressBar)(float, const ImVec2&, const char*);
  void (*Bullet)();
  bool (*TextLink)(const char*);
  bool (*TextLinkOpenURL)(const char*, const char*);
  void (*Image)(ImTextureRef, const ImVec2&, const ImVec2&, const ImVec2&);
  void (*ImageWithBg)(ImTextureRef, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec4&, const ImVec4&);
  bool (*ImageButton)(const char*, ImTextureRef, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec4&,
                      const ImVec4&);
  bool (*BeginCombo)(const char*, const char*, int32_t);
  void (*EndCombo)();
  bool (*Combo)(const char*, int32_t*, const char* const*, int32_t, int32_t);
  // The items are one string in which each item ends with a NUL and an empty item ends the list,
  // as in "Low\0High\0", where the literal's own terminator supplies the last NUL.
  bool (*Combo2)(const char*, int32_t*, const char*, int32_t);
  bool (*Combo3)(const char*, int32_t*, const char* (*)(void*, int32_t), void*, int32_t, int32_t);
  bool (*DragFloat)(const char*, float*, float, float, float, const char*, int32_t);
  bool (*DragFloat2)(const char*, float*, float, float, float, const char*, int32_t);
  bool (*DragFloat3)(const char*, float*, float, float, float, const char*, int32_t);
  bool (*DragFloat4)(const char*, float*, float, float, float, const char*, int32_t);
  bool (*DragFloatRange2)(const char*, float*, float*, float, float, float, const char*, const char*, int32_t);
  bool (*DragInt)(const char*, int32_t*, float, int32_t, int32_t, const char*, int32_t);
  bool (*DragInt2)(const char*, int32_t*, float, int32_t, int32_t, const char*, int32_t);
  bool (*DragInt3)(const char*, int32_t*, float, int32_t, int32_t, const char*, int32_t);
  bool (*DragInt4)(const char*, int32_t*, float, int32_t, int32_t, const char*, int32_t);
  bool (*DragIntRange2)(const char*, int32_t*, int32_t*, float, int32_t, int32_t, const char*, const char*, int32_t);
  bool (*DragScalar)(const char*, int32_t, void*, float, const void*, const void*, const char*, int32_t);
  bool (*DragScalarN)(const char*, int32_t, void*, int32_t, float, const void*, const void*, const char*, int32_t);
  bool (*SliderFloat)(const char*, float*, float, float, const char*, int32_t);
  bool (*SliderFloat2)(const char*, float*, float, float, const char*, int32_t);
  bool (*SliderFloat3)(const char*, float*, float, float, const char*, int32_t);
  bool (*SliderFloat4)(const char*, float*, float, float, const char*, int32_t);
  bool (*SliderAngle)(const char*, float*, float, float, const char*, int32_t);
  bool (*SliderInt)(const char*, int32_t*, int32_t, int32_t, const char*, int32_t);
  bool (*SliderInt2)(const char*, int32_t*, int32_t, int32_t, const char*, int32_t);
  bool (*SliderInt3)(const char*, int32_t*, int32_t, int32_t, const char*, int32_t);
  bool (*SliderInt4)(const char*, int32_t*, int32_t, int32_t, const char*, int32_t);
  bool (*SliderScalar)(const char*, int32_t, void*, const void*, const void*, const char*, int32_t);
  bool (*SliderScalarN)(const char*, int32_t, void*, int32_t, const void*, const void*, const char*, int32_t);
  bool (*VSliderFloat)(const char*, const ImVec2&, float*, float, float, const char*, int32_t);
  bool (*VSliderInt)(const char*, const ImVec2&, int32_t*, int32_t, int32_t, const char*, int32_t);
  bool (*VSliderScalar)(const char*, const ImVec2&, int32_t, void*, const void*, const void*, const char*, int32_t);
  bool (*InputText)(const char*, char*, size_t, int32_t, ImGuiInputTextCallback, void*);
  bool (*InputTextMultiline)(const char*, char*, size_t, const ImVec2&, int32_t, ImGuiInputTextCallback, void*);
  bool (*InputTextWithHint)(const char*, const char*, char*, size_t, int32_t, ImGuiInputTextCallback, void*);
  bool (*InputFloat)(const char*, float*, float, float, const char*, int32_t);
  bool (*InputFloat2)(const char*, float*, const char*, int32_t);
  bool (*InputFloat3)(const char*, float*, const char*, int32_t);
  bool (*InputFloat4)(const char*, float*, const char*, int32_t);
  bool (*InputInt)(const char*, int32_t*, int32_t, int32_t, int32_t);
  bool (*InputInt2)(const char*, int32_t*, int32_t);
  bool (*InputInt3)(const char*, int32_t*, int32_t);
  bool (*InputInt4)(const char*, int32_t*, int32_t);
  bool (*InputDouble)(const char*, double*, double, double, const char*, int32_t);
  bool (*InputScalar)(const char*, int32_t, void*, const void*, const void*, const char*, int32_t);
  bool (*InputScalarN)(const char*, int32_t, void*, int32_t, const void*, const void*, const char*, int32_t);
  bool (*ColorEdit3)(const char*, float*, int32_t);
  bool (*ColorEdit4)(const char*, float*, int32_t);
  bool (*ColorPicker3)(const char*, float*, int32_t);
  bool (*ColorPicker4)(const char*, float*, int32_t, const float*);
  bool (*ColorButton)(const char*, const ImVec4&, int32_t, const ImVec2&);
  void (*SetColorEditOptions)(int32_t);
  bool (*TreeNode)(const char*);
  bool (*TreeNodeV)(const char*, const char*, va_list);
  bool (*TreeNodeV2)(const void*, const char*, va_list);
  bool (*TreeNodeEx)(const char*, int32_t);
  bool (*TreeNodeExV)(const char*, int32_t, const char*, va_list);
  bool (*TreeNodeExV2)(const void*, int32_t, const char*, va_list);
  void (*TreePush)(const char*);
  void (*TreePush2)(const void*);
  void (*TreePop)();
  float (*GetTreeNodeToLabelSpacing)();
  bool (*CollapsingHeader)(const char*, int32_t);
  bool (*CollapsingHeader2)(const char*, bool*, int32_t);
  void (*SetNextItemOpen)(bool, int32_t);
  void (*SetNextItemStorageID)(uint32_t);
  bool (*Selectable)(const char*, bool, int32_t, const ImVec2&);
  bool (*Selectable2)(const char*, bool*, int32_t, const ImVec2&);
  ImGuiMultiSelectIO* (*BeginMultiSelect)(int32_t, int32_t, int32_t);
  ImGuiMultiSelectIO* (*EndMultiSelect)();
  void (*SetNextItemSelectionUserData)(int64_t);
  bool (*IsItemToggledSelection)();
  bool (*BeginListBox)(const char*, const ImVec2&);
  void (*EndListBox)();
  bool (*ListBox)(const char*, int32_t*, const char* const*, int32_t, int32_t);
  bool (*ListBox2)(const char*, int32_t*, const char* (*)(void*, int32_t), void*, int32_t, int32_t);
  // The graph size is an ImVec2 passed by value. The hidden pointer concerns returned objects, so
  // the parameter is declared in its natural form: an 8-byte struct argument is passed like a
  // 64-bit integer.
  void (*PlotLines)(const char*, const float*, int32_t, int32_t, const char*, float, float, ImVec2, int32_t);
  void (*PlotLines2)(const char*, float (*)(void*, int32_t), void*, int32_t, int32_t, const char*, float, float,
                     ImVec2);
  void (*PlotHistogram)(const char*, const float*, int32_t, int32_t, const char*, float, float, ImVec2, int32_t);
  void (*PlotHistogram2)(const char*, float (*)(void*, int32_t), void*, int32_t, int32_t, const char*, float, float,
                         ImVec2);
  void (*Value)(const char*, bool);
  void (*Value2)(const char*, int32_t);
  void (*Value3)(const char*, uint32_t);
  void (*Value4)(const char*, float, const char*);
  bool (*BeginMenuBar)();
  void (*EndMenuBar)();
  bool (*BeginMainMenuBar)();
  void (*EndMainMenuBar)();
  bool (*BeginMenu)(const char*, bool);
  void (*EndMenu)();
  bool (*MenuItem)(const char*, const char*, bool, bool);
  bool (*MenuItem2)(const char*, const char*, bool*, bool);
  bool (*BeginTooltip)();
  void (*EndTooltip)();
  void (*SetTooltipV)(const char*, va_list);
  bool (*BeginItemTooltip)();
  void (*SetItemTooltipV)(const char*, va_list);
  bool (*BeginPopup)(const char*, int32_t);
  bool (*BeginPopupModal)(const char*, bool*, int32_t);
  void (*EndPopup)();
  void (*OpenPopup)(const char*, int32_t);
  void (*OpenPopup2)(uint32_t, int32_t);
  void (*OpenPopupOnItemClick)(const char*, int32_t);
  void (*CloseCurrentPopup)();
  bool (*BeginPopupContextItem)(const char*, int32_t);
  bool (*BeginPopupContextWindow)(const char*, int32_t);
  bool (*BeginPopupContextVoid)(const char*, int32_t);
  bool (*IsPopupOpen)(const char*, int32_t);
  bool (*BeginTable)(const char*, int32_t, int32_t, const ImVec2&, float);
  void (*EndTable)();
  void (*TableNextRow)(int32_t, float);
  bool (*TableNextColumn)();
  bool (*TableSetColumnIndex)(int32_t);
  void (*TableSetupColumn)(const char*, int32_t, float, uint32_t);
  void (*TableSetupScrollFreeze)(int32_t, int32_t);
  void (*TableHeader)(const char*);
  void (*TableHeadersRow)();
  void (*TableAngledHeadersRow)();
  ImGuiTableSortSpecs* (*TableGetSortSpecs)();
  int32_t (*TableGetColumnCount)();
  int32_t (*TableGetColumnIndex)();
  int32_t (*TableGetRowIndex)();
  const char* (*TableGetColumnName)(int32_t);
  int32_t (*TableGetColumnFlags)(int32_t);
  void (*TableSetColumnEnabled)(int32_t, bool);
  int32_t (*TableGetHoveredColumn)();
  void (*TableSetBgColor)(int32_t, uint32_t, int32_t);
  void (*Columns)(int32_t, const char*, bool);
  void (*NextColumn)();
  int32_t (*GetColumnIndex)();
  float (*GetColumnWidth)(int32_t);
  void (*SetColumnWidth)(int32_t, float);
  float (*GetColumnOffset)(int32_t);
  void (*SetColumnOffset)(int32_t, float);
  int32_t (*GetColumnsCount)();
  bool (*BeginTabBar)(const char*, int32_t);
  void (*EndTabBar)();
  bool (*BeginTabItem)(const char*, bool*, int32_t);
  void (*EndTabItem)();
  bool (*TabItemButton)(const char*, int32_t);
  void (*SetTabItemClosed)(const char*);
  uint32_t (*DockSpace)(uint32_t, const ImVec2&, int32_t, const ImGuiWindowClass*);
  void (*SetNextWindowDockID)(uint32_t, int32_t);
  void (*SetNextWindowClass)(const ImGuiWindowClass*);
  uint32_t (*GetWindowDockID)();
  bool (*IsWindowDocked)();
  bool (*BeginDragDropSource)(int32_t);
  bool (*SetDragDropPayload)(const char*, const void*, size_t, int32_t);
  void (*EndDragDropSource)();
  bool (*BeginDragDropTarget)();
  const ImGuiPayload* (*AcceptDragDropPayload)(const char*, int32_t);
  void (*EndDragDropTarget)();
  const ImGuiPayload* (*GetDragDropPayload)();
  void (*BeginDisabled)(bool);
  void (*EndDisabled)();
  void (*PushClipRect)(const ImVec2&, const ImVec2&, bool);
  void (*PopClipRect)();
  void (*SetItemDefaultFocus)();
  void (*SetKeyboardFocusHere)(int32_t);
  void (*SetNavCursorVisible)(bool);
  void (*SetNextItemAllowOverlap)();
  bool (*IsItemHovered)(int32_t);
  bool (*IsItemActive)();
  bool (*IsItemFocused)();
  bool (*IsItemClicked)(int32_t);
  bool (*IsItemVisible)();
  bool (*IsItemEdited)();
  bool (*IsItemActivated)();
  bool (*IsItemDeactivated)();
  bool (*IsItemDeactivatedAfterEdit)();
  bool (*IsItemToggledOpen)();
  bool (*IsAnyItemHovered)();
  bool (*IsAnyItemActive)();
  bool (*IsAnyItemFocused)();
  uint32_t (*GetItemID)();
  ImVec2* (*GetItemRectMin)(ImVec2*);
  ImVec2* (*GetItemRectMax)(ImVec2*);
  ImVec2* (*GetItemRectSize)(ImVec2*);
  ImDrawList* (*GetBackgroundDrawList)(ImGuiViewport*);
  ImDrawList* (*GetForegroundDrawList)(ImGuiViewport*);
  bool (*IsRectVisible)(const ImVec2&);
  bool (*IsRectVisible2)(const ImVec2&, const ImVec2&);
  double (*GetTime)();
  int32_t (*GetFrameCount)();
  ImDrawListSharedData* (*GetDrawListSharedData)();
  const char* (*GetStyleColorName)(int32_t);
  void (*SetStateStorage)(ImGuiStorage*);
  ImGuiStorage* (*GetStateStorage)();
  // The result slot comes first, followed by the four real arguments: text, end of text, whether
  // to hide the part after "##", and the wrap width.
  ImVec2* (*CalcTextSize)(ImVec2*, const char*, const char*, bool, float);
  // A 16-byte result is returned through a hidden pointer by both compilers. It is still spelled
  // out here, so that the entries returning vectors follow one pattern.
  ImVec4* (*ColorConvertU32ToFloat4)(ImVec4*, uint32_t);
  uint32_t (*ColorConvertFloat4ToU32)(const ImVec4&);
  void (*ColorConvertRGBtoHSV)(float, float, float, float&, float&, float&);
  void (*ColorConvertHSVtoRGB)(float, float, float, float&, float&, float&);
  bool (*IsKeyDown)(int32_t);
  bool (*IsKeyPressed)(int32_t, bool);
  bool (*IsKeyReleased)(int32_t);
  bool (*IsKeyChordPressed)(int32_t);
  int32_t (*GetKeyPressedAmount)(int32_t, float, float);
  const char* (*GetKeyName)(int32_t);
  void (*SetNextFrameWantCaptureKeyboard)(bool);
  bool (*Shortcut)(int32_t, int32_t);
  void (*SetNextItemShortcut)(int32_t, int32_t);
  void (*SetItemKeyOwner)(int32_t);
  bool (*IsMouseDown)(int32_t);
  bool (*IsMouseClicked)(int32_t, bool);
  bool (*IsMouseReleased)(int32_t);
  bool (*IsMouseDoubleClicked)(int32_t);
  bool (*IsMouseReleasedWithDelay)(int32_t, float);
  int32_t (*GetMouseClickedCount)(int32_t);
  bool (*IsMouseHoveringRect)(const ImVec2&, const ImVec2&, bool);
  bool (*IsMousePosValid)(const ImVec2*);
  bool (*IsAnyMouseDown)();
  ImVec2* (*GetMousePos)(ImVec2*);
  ImVec2* (*GetMousePosOnOpeningCurrentPopup)(ImVec2*);
  bool (*IsMouseDragging)(int32_t, float);
  ImVec2* (*GetMouseDragDelta)(ImVec2*, int32_t, float);
  void (*ResetMouseDragDelta)(int32_t);
  int32_t (*GetMouseCursor)();
  void (*SetMouseCursor)(int32_t);
  void (*SetNextFrameWantCaptureMouse)(bool);
  const char* (*GetClipboardText)();
  void (*SetClipboardText)(const char*);
  void (*SetAllocatorFunctions)(ImGuiMemAllocFunc, ImGuiMemFreeFunc, void*);
  void (*GetAllocatorFunctions)(ImGuiMemAllocFunc*, ImGuiMemFreeFunc*, void**);
  void* (*MemAlloc)(size_t);
  void (*MemFree)(void*);
  int32_t (*ImGuiStorage_GetInt)(const ImGuiStorage*, uint32_t, int32_t);
  void (*ImGuiStorage_SetInt)(ImGuiStorage*, uint32_t, int32_t);
  bool (*ImGuiStorage_GetBool)(const ImGuiStorage*, uint32_t, bool);
  void (*ImGuiStorage_SetBool)(ImGuiStorage*, uint32_t, bool);
  float (*ImGuiStorage_GetFloat)(const ImGuiStorage*, uint32_t, float);
  void (*ImGuiStorage_SetFloat)(ImGuiStorage*, uint32_t, float);
  void* (*ImGuiStorage_GetVoidPtr)(const ImGuiStorage*, uint32_t);
  void (*ImGuiStorage_SetVoidPtr)(ImGuiStorage*, uint32_t, void*);
  int32_t* (*ImGuiStorage_GetIntRef)(ImGuiStorage*, uint32_t, int32_t);
  bool* (*ImGuiStorage_GetBoolRef)(ImGuiStorage*, uint32_t, bool);
  float* (*ImGuiStorage_GetFloatRef)(ImGuiStorage*, uint32_t, float);
  void** (*ImGuiStorage_GetVoidPtrRef)(ImGuiStorage*, uint32_t, void*);
  void (*ImGuiStorage_BuildSortByKey)(ImGuiStorage*);
  void (*ImGuiStorage_SetAllInt)(ImGuiStorage*, int32_t);
  // Runs the constructor on storage supplied by the caller and allocates no clipper object itself.
  // Each constructed object needs one call of the matching Destruct entry before its storage goes
  // away.
  void (*ConstructImGuiListClipper)(ImGuiListClipper*);
  void (*DestructImGuiListClipper)(ImGuiListClipper*);
  void (*ImGuiListClipper_Begin)(ImGuiListClipper*, int32_t, float);
  void (*ImGuiListClipper_End)(ImGuiListClipper*);
  bool (*ImGuiListClipper_Step)(ImGuiListClipper*);
  void (*ImGuiListClipper_IncludeItemsByIndex)(ImGuiListClipper*, int32_t, int32_t);
  void (*ImGuiListClipper_SeekCursorForItem)(ImGuiListClipper*, int32_t);
  void (*ConstructImDrawList)(ImDrawList*, ImDrawListSharedData*);
  void (*DestructImDrawList)(ImDrawList*);
  void (*ImDrawList_PushClipRect)(ImDrawList*, const ImVec2&, const ImVec2&, bool);
  void (*ImDrawList_PushClipRectFullScreen)(ImDrawList*);
  void (*ImDrawList_PopClipRect)(ImDrawList*);
  void (*ImDrawList_PushTexture)(ImDrawList*, ImTextureRef);
  void (*ImDrawList_PopTexture)(ImDrawList*);
  void (*ImDrawList_AddLine)(ImDrawList*, const ImVec2&, const ImVec2&, uint32_t, float);
  void (*ImDrawList_AddRect)(ImDrawList*, const ImVec2&, const ImVec2&, uint32_t, float, int32_t, float);
  void (*ImDrawList_AddRectFilled)(ImDrawList*, const ImVec2&, const ImVec2&, uint32_t, float, int32_t);
  void (*ImDrawList_AddRectFilledMultiColor)(ImDrawList*, const ImVec2&, const ImVec2&, uint32_t, uint32_t, uint32_t,
                                             uint32_t);
  void (*ImDrawList_AddQuad)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&, uint32_t, float);
  void (*ImDrawList_AddQuadFilled)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&, uint32_t);
  void (*ImDrawList_AddTriangle)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, uint32_t, float);
  void (*ImDrawList_AddTriangleFilled)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, uint32_t);
  void (*ImDrawList_AddCircle)(ImDrawList*, const ImVec2&, float, uint32_t, int32_t, float);
  void (*ImDrawList_AddCircleFilled)(ImDrawList*, const ImVec2&, float, uint32_t, int32_t);
  void (*ImDrawList_AddNgon)(ImDrawList*, const ImVec2&, float, uint32_t, int32_t, float);
  void (*ImDrawList_AddNgonFilled)(ImDrawList*, const ImVec2&, float, uint32_t, int32_t);
  void (*ImDrawList_AddEllipse)(ImDrawList*, const ImVec2&, const ImVec2&, uint32_t, float, int32_t, float);
  void (*ImDrawList_AddEllipseFilled)(ImDrawList*, const ImVec2&, const ImVec2&, uint32_t, float, int32_t);
  void (*ImDrawList_AddText)(ImDrawList*, const ImVec2&, uint32_t, const char*, const char*);
  // The overload with an explicit font and size, which the wrapper exposes as DrawListAddText; the
  // entry before it draws with the current font and size.
  void (*ImDrawList_AddText2)(ImDrawList*, ImFont*, float, const ImVec2&, uint32_t, const char*, const char*, float,
                              const ImVec4*);
  void (*ImDrawList_AddBezierCubic)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&, uint32_t,
                                    float, int32_t);
  void (*ImDrawList_AddBezierQuadratic)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, uint32_t, float,
                                        int32_t);
  void (*ImDrawList_AddPolyline)(ImDrawList*, const ImVec2*, int32_t, uint32_t, int32_t, float);
  void (*ImDrawList_AddConvexPolyFilled)(ImDrawList*, const ImVec2*, int32_t, uint32_t);
  void (*ImDrawList_AddConcavePolyFilled)(ImDrawList*, const ImVec2*, int32_t, uint32_t);
  void (*ImDrawList_AddImage)(ImDrawList*, ImTextureRef, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&,
                              uint32_t);
  void (*ImDrawList_AddImageQuad)(ImDrawList*, ImTextureRef, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&,
                                  const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&, uint32_t);
  void (*ImDrawList_AddImageRounded)(ImDrawList*, ImTextureRef, const ImVec2&, const ImVec2&, const ImVec2&,
                                     const ImVec2&, uint32_t, float, int32_t);
  void (*ImDrawList_PathArcTo)(ImDrawList*, const ImVec2&, float, float, float, int32_t);
  void (*ImDrawList_PathArcToFast)(ImDrawList*, const ImVec2&, float, int32_t, int32_t);
  void (*ImDrawList_PathEllipticalArcTo)(ImDrawList*, const ImVec2&, const ImVec2&, float, float, float, int32_t);
  void (*ImDrawList_PathBezierCubicCurveTo)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, int32_t);
  void (*ImDrawList_PathBezierQuadraticCurveTo)(ImDrawList*, const ImVec2&, const ImVec2&, int32_t);
  void (*ImDrawList_PathRect)(ImDrawList*, const ImVec2&, const ImVec2&, float, int32_t);
  void (*ImDrawList_AddCallback)(ImDrawList*, ImDrawCallback, void*, size_t);
  void (*ImDrawList_AddDrawCmd)(ImDrawList*);
  ImDrawList* (*ImDrawList_CloneOutput)(const ImDrawList*);
  void (*ImDrawList_PrimReserve)(ImDrawList*, int32_t, int32_t);
  void (*ImDrawList_PrimUnreserve)(ImDrawList*, int32_t, int32_t);
  void (*ImDrawList_PrimRect)(ImDrawList*, const ImVec2&, const ImVec2&, uint32_t);
  void (*ImDrawList_PrimRectUV)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&, uint32_t);
  void (*ImDrawList_PrimQuadUV)(ImDrawList*, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&, const ImVec2&,
                                const ImVec2&, const ImVec2&, const ImVec2&, uint32_t);
  void (*ConstructImFont)(ImFont*);
  void (*DestructImFont)(ImFont*);
  // The last entry, number 420 counting from 0, at byte 3360. It takes the character as 16 bits,
  // in line with ImWchar here.
  bool (*ImFont_IsGlyphInFont)(ImFont*, uint16_t);
};

// With 8-byte pointers the table spans 421 * 8 = 3368 bytes. The assertion that follows catches a
// line added or dropped anywhere, including behind the last asserted offset.
inline constexpr size_t kImGuiTableEntries = 421;
static_assert(sizeof(ImGuiFunctionTable) == kImGuiTableEntries * sizeof(void*));

// Byte offsets of the entries the overlay calls, from the host's list.
static_assert(offsetof(ImGuiFunctionTable, GetStyle) == 8);
// Dividing an offset by 8 gives the entry's position from 0: 96 / 8 = 12, so twelve entries
// precede this one. A failure here while the GetStyle check holds places the mistake between
// entries 1 and 12, and the later checks narrow things down in the same way.
static_assert(offsetof(ImGuiFunctionTable, GetWindowDrawList) == 96);
static_assert(offsetof(ImGuiFunctionTable, PushFont) == 352);
static_assert(offsetof(ImGuiFunctionTable, PopFont) == 360);
static_assert(offsetof(ImGuiFunctionTable, GetFont) == 368);
static_assert(offsetof(ImGuiFunctionTable, GetFontSize) == 376);
// Entry 50, the ImVec4 overload. The packed-colour overload sits directly before it at 392, so an
// offset wrong by 8 here would make the host treat an address as a colour value.
static_assert(offsetof(ImGuiFunctionTable, PushStyleColor2) == 400);
static_assert(offsetof(ImGuiFunctionTable, PopStyleColor) == 408);
static_assert(offsetof(ImGuiFunctionTable, PushStyleVar) == 416);
// Four push entries, numbers 52 to 55, lie before this one. The overlay calls just the first of
// them, yet the other three must stay declared to keep this one at 56 * 8 = 448.
static_assert(offsetof(ImGuiFunctionTable, PopStyleVar) == 448);
static_assert(offsetof(ImGuiFunctionTable, CalcItemWidth) == 496);
static_assert(offsetof(ImGuiFunctionTable, GetColorU32) == 528);
static_assert(offsetof(ImGuiFunctionTable, GetStyleColorVec4) == 552);
static_assert(offsetof(ImGuiFunctionTable, GetCursorScreenPos) == 560);
static_assert(offsetof(ImGuiFunctionTable, GetCursorPos) == 584);
static_assert(offsetof(ImGuiFunctionTable, SetCursorPos) == 608);
static_assert(offsetof(ImGuiFunctionTable, SameLine) == 648);
static_assert(offsetof(ImGuiFunctionTable, Indent) == 680);
static_assert(offsetof(ImGuiFunctionTable, Unindent) == 688);
static_assert(offsetof(ImGuiFunctionTable, BeginGroup) == 696);
static_assert(offsetof(ImGuiFunctionTable, EndGroup) == 704);
static_assert(offsetof(ImGuiFunctionTable, GetFrameHeight) == 736);
static_assert(offsetof(ImGuiFunctionTable, PushID) == 752);
// PushID has four overloads at entries 94 to 97, which puts PopID at 98 * 8 = 784.
static_assert(offsetof(ImGuiFunctionTable, PopID) == 784);
static_assert(offsetof(ImGuiFunctionTable, TextUnformatted) == 824);
static_assert(offsetof(ImGuiFunctionTable, TextWrappedV) == 856);
static_assert(offsetof(ImGuiFunctionTable, LabelTextV) == 864);
static_assert(offsetof(ImGuiFunctionTable, BulletTextV) == 872);
static_assert(offsetof(ImGuiFunctionTable, Button) == 888);
static_assert(offsetof(ImGuiFunctionTable, InvisibleButton) == 904);
static_assert(offsetof(ImGuiFunctionTable, SliderFloat) == 1152);
static_assert(offsetof(ImGuiFunctionTable, SliderInt) == 1192);
static_assert(offsetof(ImGuiFunctionTable, InputTextWithHint) == 1280);
static_assert(offsetof(ImGuiFunctionTable, TreeNodeEx) == 1448);
static_assert(offsetof(ImGuiFunctionTable, TreePop) == 1488);
static_assert(offsetof(ImGuiFunctionTable, SetItemTooltipV) == 1776);
static_assert(offsetof(ImGuiFunctionTable, BeginDisabled) == 2232);
static_assert(offsetof(ImGuiFunctionTable, EndDisabled) == 2240);
static_assert(offsetof(ImGuiFunctionTable, IsItemHovered) == 2296);
static_assert(offsetof(ImGuiFunctionTable, CalcTextSize) == 2512);
static_assert(offsetof(ImGuiFunctionTable, ColorConvertRGBtoHSV) == 2536);
static_assert(offsetof(ImGuiFunctionTable, ColorConvertHSVtoRGB) == 2544);
static_assert(offsetof(ImGuiFunctionTable, GetMousePos) == 2704);
static_assert(offsetof(ImGuiFunctionTable, ImDrawList_AddRectFilled) == 3056);
// Entry 395. The 25 entries behind it are covered by the size check alone, so a new wrapper method
// for one of them should come with its own offset assertion.
static_assert(offsetof(ImGuiFunctionTable, ImDrawList_AddText2) == 3160);

// The table's entries that the overlay uses, in their natural form: ImVec2
// returned by value, printf-style text with variable arguments, the ImVec4
// overload of PushStyleColor under its plain name.
class ImGui {
 public:
  // Keeps the address and copies nothing, so the table must outlive this object and its copies.
  // The methods call their entries directly, so the entries they use must be filled in before the
  // first call.
  explicit ImGui(const ImGuiFunctionTable& table) : t_(&table) {}

  // Gives access to entries without a wrapper method, in their raw form. Reading the window size
  // this way means declaring an ImVec2 and passing its address to GetWindowSize.
  const ImGuiFunctionTable& table() const { return *t_; }

  // Style and colours.
  ImGuiStyle& GetStyle() const { return t_->GetStyle(); }
  // Points at the live colour inside the host's style. A later PushStyleColor for the same index
  // changes what the pointer shows, so copy the value first if the old colour is needed
  // afterwards.
  const ImVec4* GetStyleColorVec4(int32_t idx) const { return &t_->GetStyleColorVec4(idx); }
  // Yields the packed form that the DrawList methods expect. The result's alpha is the colour's
  // own alpha times the style's global alpha times alpha_mul, so hand-drawn shapes fade together
  // with the widgets when alpha_mul is 1.
  uint32_t GetColorU32(int32_t idx, float alpha_mul) const { return t_->GetColorU32(idx, alpha_mul); }
  // Inputs and outputs are in the range 0 to 1, including the hue, which is not in degrees. Pure
  // red (1, 0, 0) gives hue 0, saturation 1 and value 1.
  void ColorConvertRGBtoHSV(float r, float g, float b, float& out_h, float& out_s, float& out_v) const {
    t_->ColorConvertRGBtoHSV(r, g, b, out_h, out_s, out_v);
  }
  void ColorConvertHSVtoRGB(float h, float s, float v, float& out_r, float& out_g, float& out_b) const {
    t_->ColorConvertHSVtoRGB(h, s, v, out_r, out_g, out_b);
  }
  // Forwards to PushStyleColor2, since the table's plain PushStyleColor takes a packed integer.
  // The colour stays in force until it is popped, also for widgets drawn by code called in
  // between.
  void PushStyleColor(int32_t idx, const ImVec4& col) const { t_->PushStyleColor2(idx, col); }
  // Undoes the last `count` pushes in one call. After pushing kColButton, kColButtonHovered and
  // kColButtonActive, pass 3; a smaller number leaks a colour into whatever is drawn next.
  void PopStyleColor(int32_t count) const { t_->PopStyleColor(count); }
  // Fits style variables that hold one float, such as kStyleVarFrameRounding. Variables holding an
  // ImVec2 need the table's PushStyleVar2, and ImGui rejects a mismatch at run time, not at
  // compile time.
  void PushStyleVar(int32_t idx, float val) const { t_->PushStyleVar(idx, val); }
  void PopStyleVar(int32_t count) const { t_->PopStyleVar(count); }

  // Fonts.
  ImFont* GetFont() const { return t_->GetFont(); }
  // The current size in pixels with scaling applied. It suits measuring and DrawListAddText, while
  // PushFont wants the unscaled base size.
  float GetFontSize() const { return t_->GetFontSize(); }
  // A null font keeps the current font and changes the size alone; a size of 0 keeps the current
  // size. The size is given before scaling, as in ImGuiStyle::FontSizeBase, and each call needs a
  // PopFont.
  void PushFont(ImFont* font, float font_size_base) const { t_->PushFont(font, font_size_base); }
  void PopFont() const { t_->PopFont(); }

  // Layout.
  ImVec2 GetCursorPos() const { return Vec2(t_->GetCursorPos); }
  // Takes coordinates relative to the window, as GetCursorPos returns them. Passing a position
  // from GetCursorScreenPos would displace the next item by the window's own position.
  void SetCursorPos(const ImVec2& local_pos) const { t_->SetCursorPos(local_pos); }
  // Absolute coordinates, the same space that GetMousePos and the DrawList methods use. Read it
  // before submitting a widget to know where that widget's upper-left corner will be.
  ImVec2 GetCursorScreenPos() const { return Vec2(t_->GetCursorScreenPos); }
  // An offset of 0 continues right after the previous item, and a negative spacing selects the
  // style's default gap. Both must be passed, as function pointers carry no default arguments.
  void SameLine(float offset_from_start_x, float spacing) const { t_->SameLine(offset_from_start_x, spacing); }
  // A width of 0 selects the style's indentation. Unindent has to receive the same value, because
  // the host adds and subtracts the amount without remembering it.
  void Indent(float indent_w) const { t_->Indent(indent_w); }
  void Unindent(float indent_w) const { t_->Unindent(indent_w); }
  void BeginGroup() const { t_->BeginGroup(); }
  // From here on the whole group counts as the last item, so IsItemHovered, SetItemTooltip and
  // SameLine refer to its full rectangle, not to the last widget inside it.
  void EndGroup() const { t_->EndGroup(); }
  float CalcItemWidth() const { return t_->CalcItemWidth(); }
  // The font size plus the vertical frame padding above and below: a 16 pixel font with a padding
  // of 3 gives 22. Custom-drawn controls of this height line up with standard ones.
  float GetFrameHeight() const { return t_->GetFrameHeight(); }
  // A null text_end measures up to the NUL. With hide_text_after_double_hash set, "Reset##gamma"
  // is measured as "Reset", matching what a button shows. A wrap_width of -1 measures without
  // wrapping. The additional arguments are why this method fills its own local instead of going
  // through Vec2.
  ImVec2 CalcTextSize(const char* text, const char* text_end, bool hide_text_after_double_hash,
                      float wrap_width) const {
    ImVec2 size;
    t_->CalcTextSize(&size, text, text_end, hide_text_after_double_hash, wrap_width);
    return size;
  }

  // Tree nodes, IDs, disabled blocks.
  bool TreeNodeEx(const char* label, int32_t flags) const { return t_->TreeNodeEx(label, flags); }
  // Call this once for each TreeNodeEx that returned true and not for one that returned false, as
  // a closed node pushes nothing. This differs from groups and disabled blocks, whose end call is
  // unconditional.
  void TreePop() const { t_->TreePop(); }
  // Adds the string to the seed from which the following widgets' IDs are hashed. Two sliders with
  // the same label keep separate state when each sits between its own PushID and PopID.
  void PushID(const char* str_id) const { t_->PushID(str_id); }
  void PopID() const { t_->PopID(); }
  // EndDisabled is needed even when `disabled` is false, since the block is opened either way.
  // Inside a block that is already disabled, passing false does not enable the items again.
  void BeginDisabled(bool disabled) const { t_->BeginDisabled(disabled); }
  void EndDisabled() const { t_->EndDisabled(); }

  // Widgets.
  bool SliderFloat(const char* label, float* v, float v_min, float v_max, const char* format, int32_t flags) const {
    // Edits *v in place and returns true in a frame that changed it, so the caller can save or
    // apply the setting then. The format string also controls rounding: with "%.2f" a dragged
    // value is rounded to two decimals by default.
    return t_->SliderFloat(label, v, v_min, v_max, format, flags);
  }
  bool SliderInt(const char* label, int32_t* v, int32_t v_min, int32_t v_max, const char* format, int32_t flags) const {
    return t_->SliderInt(label, v, v_min, v_max, format, flags);
  }
  // A size of 0 on an axis fits the button to its label there. The result is true in the frame in
  // which the click completes, not while the button is held.
  bool Button(const char* label, const ImVec2& size) const { return t_->Button(label, size); }
  // Reserves a clickable rectangle without drawing anything, and is paired with the DrawList
  // methods for custom controls. Neither side of the size may be 0, because ImGui asserts on that.
  bool InvisibleButton(const char* str_id, const ImVec2& size, int32_t flags) const {
    return t_->InvisibleButton(str_id, size, flags);
  }
  // The hint shows while the buffer is empty. buf_size counts the terminating NUL, so 64 leaves
  // room for 63 bytes of text. For a growing string, pass kInputTextCallbackResize together with a
  // callback that enlarges the storage and updates Buf; ImGui asserts if that flag comes without a
  // callback.
  bool InputTextWithHint(const char* label, const char* hint, char* buf, size_t buf_size, int32_t flags,
                         ImGuiInputTextCallback callback, void* user_data) const {
    return t_->InputTextWithHint(label, hint, buf, buf_size, flags, callback, user_data);
  }
  // Prints the bytes as they are, with no format parsing, so a text such as "50%" needs no
  // escaping. A null text_end means the text ends at its NUL.
  void TextUnformatted(const char* text, const char* text_end) const { t_->TextUnformatted(text, text_end); }
  // The table offers just the va_list form, so the variable arguments are collected here and
  // passed on. Formatting happens inside the host during the call, so the arguments need not live
  // longer than that.
  void LabelText(const char* label, const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    t_->LabelTextV(label, fmt, args);
    // Required by the C++ standard before the function returns. The list must not be read again
    // after the host has consumed it, so a second use would need its own va_start.
    va_end(args);
  }
  // `fmt` is interpreted as a printf format. Text that comes from a file or the user goes in as an
  // argument to "%s", because a stray percent sign in it would read arguments that were not
  // passed.
  void BulletText(const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    t_->BulletTextV(fmt, args);
    va_end(args);
  }
  // Breaks lines at the right edge of the window's content unless a wrap position has been pushed,
  // so the height it takes depends on the window's width.
  void TextWrapped(const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    t_->TextWrappedV(fmt, args);
    va_end(args);
  }
  // Belongs to the item submitted last, so call it directly after that widget. The host checks the
  // hovering itself and shows nothing otherwise; no IsItemHovered test is needed around it.
  void SetItemTooltip(const char* fmt, ...) const {
    va_list args;
    va_start(args, fmt);
    t_->SetItemTooltipV(fmt, args);
    va_end(args);
  }

  // Items and input.
  bool IsItemHovered(int32_t flags) const { return t_->IsItemHovered(flags); }
  ImVec2 GetMousePos() const { return Vec2(t_->GetMousePos); }

  // Drawing.
  ImDrawList* GetWindowDrawList() const { return t_->GetWindowDrawList(); }
  // Corners are in screen coordinates, upper-left first, and `col` is a packed colour as
  // GetColorU32 returns. With a rounding above 0, flags of 0 round all four corners. The rectangle
  // covers what was drawn before it in the same list, so draw backgrounds first.
  void DrawListAddRectFilled(ImDrawList* draw_list, const ImVec2& p_min, const ImVec2& p_max, uint32_t col,
                             float rounding, int32_t flags) const {
    t_->ImDrawList_AddRectFilled(draw_list, p_min, p_max, col, rounding, flags);
  }
  // A null font or a size of 0 falls back to the current one. A wrap_width of 0 means no wrapping,
  // and a null cpu_fine_clip_rect means no additional clipping. Unlike TextUnformatted this does
  // not move the layout cursor, so the space has to be reserved separately, for example with
  // InvisibleButton.
  void DrawListAddText(ImDrawList* draw_list, ImFont* font, float font_size, const ImVec2& pos, uint32_t col,
                       const char* text_begin, const char* text_end, float wrap_width,
                       const ImVec4* cpu_fine_clip_rect) const {
    t_->ImDrawList_AddText2(draw_list, font, font_size, pos, col, text_begin, text_end, wrap_width, cpu_fine_clip_rect);
  }

 private:
  // Adapts entries whose single parameter is the result slot, such as GetCursorPos and
  // GetMousePos. An entry with further arguments has another pointer type and does not compile
  // here.
  static ImVec2 Vec2(ImVec2* (*entry)(ImVec2*)) {
    ImVec2 value;
    // The host fills `value` through the pointer. The returned pointer is that same address, so it
    // is ignored and the local is returned by value.
    entry(&value);
    return value;
  }

  // Not owned, and set from a reference in the constructor, so the methods do not test it for
  // null. Being a pointer and not a reference member, it leaves the wrapper assignable.
  const ImGuiFunctionTable* t_;
};

}  // namespace vantor::host
