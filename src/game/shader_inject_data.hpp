#ifndef VANTOR_GAME_SHADER_INJECT_DATA_HPP
#define VANTOR_GAME_SHADER_INJECT_DATA_HPP
// ShaderInjectData: the 19 32-bit floats through which the user's settings
// reach the replacement shaders. The same field list declares the C++ block
// (here) and the HLSL constant buffer at b13, space 50 (src/shaders/
// shader_injection.hlsli includes this file with VANTOR_HLSL defined), so the
// two declarations cannot drift apart. Field i lives at byte 4*i.
//
// Keep this file valid for both a C++ compiler and an HLSL preprocessor: plain
// macros and #if only above the language split.

// Where every program finds the block: register b13 in space 50, clear of the
// registers and spaces of the game's own layouts.
#define VANTOR_SHADER_INJECT_REGISTER 13
#define VANTOR_SHADER_INJECT_SPACE 50

// toneMapTypeV2 (field 3) while the Tone Mapper is on Vanilla+ (0 is Vanilla).
#define VANTOR_TONE_MAP_VANILLA_PLUS 4.0

// FIELD(index, name)
#define VANTOR_SHADER_INJECT_DATA_FIELDS(FIELD) \
  FIELD(0, toneMapPeakNits)                      \
  FIELD(1, reserved1)                            \
  FIELD(2, toneMapUINits)                        \
  FIELD(3, toneMapTypeV2)                        \
  FIELD(4, paperWhiteV2)                         \
  FIELD(5, reserved5)                            \
  FIELD(6, colorGradeShadows)                    \
  FIELD(7, reserved7)                            \
  FIELD(8, colorGradeSaturation)                 \
  FIELD(9, reserved9)                            \
  FIELD(10, reserved10)                          \
  FIELD(11, reserved11)                          \
  FIELD(12, reserved12)                          \
  FIELD(13, reserved13)                          \
  FIELD(14, reserved14)                          \
  FIELD(15, gammaFix)                            \
  FIELD(16, analysisView)                        \
  FIELD(17, reserved17)                          \
  FIELD(18, nightLiftFix)

#define VANTOR_SHADER_INJECT_DATA_DECLARE_FIELD(index, name) float name;

// analysisView (field 16): what the two composites write in place of the
// picture. Never stored; the settings page sets it for the session. Any value
// other than these four (a fraction, NaN, a negative number, 4 and above)
// draws the normal picture, exactly as Off does.
#define VANTOR_ANALYSIS_VIEW_OFF 0
#define VANTOR_ANALYSIS_VIEW_PEAK_CALIBRATION 1
#define VANTOR_ANALYSIS_VIEW_NITS_MAP 2
#define VANTOR_ANALYSIS_VIEW_SPLIT_COMPARE 3

#ifdef VANTOR_HLSL

struct ShaderInjectData {
  VANTOR_SHADER_INJECT_DATA_FIELDS(VANTOR_SHADER_INJECT_DATA_DECLARE_FIELD)
};

#else  // C++

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vantor::game {

struct ShaderInjectData {
  VANTOR_SHADER_INJECT_DATA_FIELDS(VANTOR_SHADER_INJECT_DATA_DECLARE_FIELD)
};

// Number of 32-bit values in the block; bounds what is pushed to the shaders.
inline constexpr uint32_t kShaderInjectDataCount = 19;

// The values of ShaderInjectData::analysisView.
inline constexpr float kAnalysisViewOff = VANTOR_ANALYSIS_VIEW_OFF;
inline constexpr float kAnalysisViewPeakCalibration = VANTOR_ANALYSIS_VIEW_PEAK_CALIBRATION;
inline constexpr float kAnalysisViewNitsMap = VANTOR_ANALYSIS_VIEW_NITS_MAP;
inline constexpr float kAnalysisViewSplitCompare = VANTOR_ANALYSIS_VIEW_SPLIT_COMPARE;

// The block's register and space (b13, space 50), as the layouts declare it.
inline constexpr uint32_t kShaderInjectRegister = VANTOR_SHADER_INJECT_REGISTER;
inline constexpr uint32_t kShaderInjectSpace = VANTOR_SHADER_INJECT_SPACE;

// The value of toneMapTypeV2 that selects Vanilla+, as the programs test it.
inline constexpr float kToneMapVanillaPlus = static_cast<float>(VANTOR_TONE_MAP_VANILLA_PLUS);

static_assert(sizeof(ShaderInjectData) == 76, "ShaderInjectData is 19 floats, no padding");
static_assert(sizeof(ShaderInjectData) == kShaderInjectDataCount * sizeof(float));
static_assert(alignof(ShaderInjectData) == 4);
static_assert(std::is_standard_layout_v<ShaderInjectData> && std::is_trivially_copyable_v<ShaderInjectData>);
#define VANTOR_SHADER_INJECT_DATA_CHECK_OFFSET(index, name)        \
  static_assert(offsetof(ShaderInjectData, name) == 4 * (index), \
                "ShaderInjectData::" #name " must sit at byte 4*" #index);
VANTOR_SHADER_INJECT_DATA_FIELDS(VANTOR_SHADER_INJECT_DATA_CHECK_OFFSET)
#undef VANTOR_SHADER_INJECT_DATA_CHECK_OFFSET

// The one process-wide block, zeroed before any code runs (constant
// initialisation), never freed. Written and read only by the settings under the
// settings lock; at the end of each hold the shader subsystem publishes it whole
// (mods::shader::PublishBlock), and the render threads push that copy.
inline ShaderInjectData shader_injection{};

// The night-lift strength baked into the colour table by the most recently
// recorded colour-table build, -1 before any build since the library loaded.
// Written by RecordAppliedNightLift on a render thread, read by the settings
// panel on the overlay thread; a lock-free 32-bit atomic, so neither side locks.
inline std::atomic<float> appliedNightLift{-1.0f};
static_assert(std::atomic<float>::is_always_lock_free && sizeof(std::atomic<float>) == 4);

}  // namespace vantor::game

#endif  // VANTOR_HLSL

#undef VANTOR_SHADER_INJECT_DATA_DECLARE_FIELD

#endif  // VANTOR_GAME_SHADER_INJECT_DATA_HPP
