// Probe kernels for the GPU tests: they call single functions of the shared
// output stage so that the tests can check them in isolation.
//   PROBE_KIND = 0: probeData[0].x = bits of the display scale read back from
//                   the colour table at t0.
//   PROBE_KIND = 1: probeData[i] = (z, C, x) with x solved from the display
//                   curve for (z, C).
//   PROBE_KIND = 2: probeData[i] = (Y, s, Y') with Y' the shadow curve's
//                   luminance for (Y, s).
//   PROBE_KIND = 3: probeData[i].xyz = the HDR10 encode (gamma 1, 10000-nit
//                   white) of the linear BT.709 colour probeData[i].xyz.
//   PROBE_KIND = 4: probeData[i].xyz = the Nits Map's output for a pixel of
//                   BT.2020 light probeData[i].xyz (1 = 10000 nits) in column
//                   probeData[i].w of row 0.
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
#if PROBE_KIND == 0
  if (id.x == 0) probeData[0] = float4(asfloat(asuint(ReadDisplayScale())), 0.0, 0.0, 0.0);
#elif PROBE_KIND == 1
  float4 v = probeData[id.x];
  probeData[id.x] = float4(v.x, v.y, InvertDisplayCurve(v.xxx, v.y).x, 0.0);
#elif PROBE_KIND == 2
  float4 v = probeData[id.x];
  probeData[id.x] = float4(v.x, v.y, ShadowLuminance(v.x, v.y), 0.0);
#elif PROBE_KIND == 3
  float4 v = probeData[id.x];
  probeData[id.x] = float4(EncodeHdr10(v.xyz, 1.0, 10000.0), 0.0);
#else
  float4 v = probeData[id.x];
  probeData[id.x] = float4(Pq(NitsMapLight(v.xyz, int2(int(v.w), 0))), v.w);
#endif
}
