#ifndef VANTOR_SHADER_INJECTION_HLSLI
#define VANTOR_SHADER_INJECTION_HLSLI
// The injected settings block, declared from the same field list as the C++
// block so the two layouts cannot drift. Every program reads it at the register and
// space that file names (b13, space 50).
#define VANTOR_HLSL 1
#include "game/shader_inject_data.hpp"

#define VANTOR_PASTE_TOKENS(a, b) a##b
#define VANTOR_PASTE(a, b) VANTOR_PASTE_TOKENS(a, b)

cbuffer injectedBuffer : register(VANTOR_PASTE(b, VANTOR_SHADER_INJECT_REGISTER),
                                  VANTOR_PASTE(space, VANTOR_SHADER_INJECT_SPACE)) {
  ShaderInjectData shader_injection : packoffset(c0);
};

// Tone-map mode (field 3): 0 = Vanilla, 4 = Vanilla+.
#define TONE_MAP_VANILLA_PLUS VANTOR_TONE_MAP_VANILLA_PLUS

#endif
