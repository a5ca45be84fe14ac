// Probe kernels for the GPU tests: they call single functions of the shared
// output stage so that the tests can check them in isolation.
//   PROBE_DISPLAY_SCALE = 1: probeData[0].x = bits of the display scale read
//                            back from the colour table at t0.
//   PROBE_DISPLAY_SCALE = 0: probeData[i] = (z, C, x) with x solved from the
//                            display curve for (z, C).
#include "shader_injection.hlsli"

Texture3D<float4> colourTable : register(t0);
Texture2D<float4> uiLayer : register(t9);
SamplerState linearSampler : register(s2);
RWTexture2D<float4> outputImage : register(u0);
RWTexture2D<float4> sceneOutputImage : register(u1);

#include "output_stage.hlsli"

RWStructuredBuffer<float4> probeData : register(u2);

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
#if PROBE_DISPLAY_SCALE
  if (id.x == 0) probeData[0] = float4(asfloat(asuint(ReadDisplayScale())), 0.0, 0.0, 0.0);
#else
  float4 v = probeData[id.x];
  probeData[id.x] = float4(v.x, v.y, InvertDisplayCurve(v.xxx, v.y).x, 0.0);
#endif
}
