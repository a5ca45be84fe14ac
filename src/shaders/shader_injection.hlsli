#ifndef VANTOR_SHADER_INJECTION_HLSLI
#define VANTOR_SHADER_INJECTION_HLSLI
// The injected settings block, declared from the same field list as the C++
// block so the two layouts cannot drift. Every program reads it at b13, space 50.
#define VANTOR_HLSL 1
#include "game/shader_inject_data.hpp"

cbuffer injectedBuffer : register(b13, space50) {
  ShaderInjectData shader_injection : packoffset(c0);
};

// Tone-map mode (field 3): 0 = Vanilla, 4 = Vanilla+.
#define TONE_MAP_VANILLA_PLUS 4.0

#endif
