// Tone-map composite, lens variant: the game's sharpening, colour fringe, glow
// layer, lens flare, vignette and grain, then the shared output stage.
#include "shader_injection.hlsli"
#include "scene_effects.hlsli"

cbuffer ToneMapCB : register(b2) {
  float2 inverseSize : packoffset(c0.x);
  int mirrorWidth : packoffset(c0.z);
  int unused0w : packoffset(c0.w);
  int4 pixelOffset : packoffset(c1.x);
  float2 grainSize : packoffset(c2.x);
  float2 grainInverseSize : packoffset(c2.z);
  int2 grainOffset : packoffset(c3.x);
  float grainStrength : packoffset(c3.z);
  float fringeAspect : packoffset(c3.w);
  float exposureScale : packoffset(c4.x);
  float2 vignetteScale : packoffset(c4.y);
  float vignetteRadius : packoffset(c4.w);
  float sharpenCentre : packoffset(c5.x);
  float sharpenEdge : packoffset(c5.y);
  float sharpenCorner : packoffset(c5.z);
  float hdrGamma : packoffset(c5.w);
  float fringeStrength : packoffset(c6.x);
  float fringeRadiusScale : packoffset(c6.y);
  float fringeRadiusOffset : packoffset(c6.z);
  float fringeBlend : packoffset(c6.w);
  float2 uiScale : packoffset(c7.x);
  float2 uiOffset : packoffset(c7.z);
  float4 fade : packoffset(c8.x);
  float4 row9 : packoffset(c9.x);
  float4 row10 : packoffset(c10.x);
  float unused11x : packoffset(c11.x);
  int unused11y : packoffset(c11.y);
  float2 flareOffset : packoffset(c11.z);
  int glowEnable : packoffset(c12.x);
  int grainEnable : packoffset(c12.y);
  int sharpenEnable : packoffset(c12.z);
  int fringeEnable : packoffset(c12.w);
  int flareEnable : packoffset(c13.x);
  float unused13y : packoffset(c13.y);
  float writeSceneOutput : packoffset(c13.z);
  int unused13w : packoffset(c13.w);
};

SamplerState pointSampler : register(s0);
SamplerState linearSampler : register(s2);
SamplerState flareSampler : register(s3);
Texture3D<float4> colourTable : register(t0);
Texture2D<float3> sceneTexture : register(t1);
Texture2D<float3> glowTexture : register(t2);
Texture2D<float3> additiveTexture : register(t3);
Texture2D<float3> flareSource : register(t4);
Texture2D<float3> flareModulation : register(t5);
Texture2D<float3> fringeBlendSource : register(t6);
Texture2D<float> grainTexture : register(t7);
StructuredBuffer<float> exposureBuffer : register(t8);
Texture2D<float4> uiLayer : register(t9);
RWTexture2D<float4> outputImage : register(u0);
RWTexture2D<float4> sceneOutputImage : register(u1);

#include "output_stage.hlsli"

groupshared float luminanceTile[128];

float LogLuminance(float3 c) { return log2(max(dot(c, float3(0.2126, 0.7152, 0.0722)), 1e-5)); }

// Every thread loads two texels of the 10x10 luminance block around the
// group's 8x8 pixels; each pixel then weighs its clamped neighbours.
float SharpenFactor(int mx, int y) {
  int li = (mx & 7) + 8 * (y & 7);
  int q = (li * 3277) >> 14;
  int c = 2 * (li - 5 * q);
  float2 position = float2(float(mx - (mx & 7) + c) + 0.5, float(y - (y & 7) + q) + 0.5) * inverseSize;
  luminanceTile[10 * q + c] = LogLuminance(sceneTexture.SampleLevel(pointSampler, position, 0, int2(-1, -1)));
  luminanceTile[10 * q + c + 1] = LogLuminance(sceneTexture.SampleLevel(pointSampler, position, 0, int2(0, -1)));
  GroupMemoryBarrierWithGroupSync();

  int b = (mx & 7) + 10 * (y & 7);
  float centre = luminanceTile[b + 11];
  float lo = centre - 0.6;
  float hi = centre + 0.6;
  float edges = clamp(luminanceTile[b + 1], lo, hi) + clamp(luminanceTile[b + 10], lo, hi) +
                clamp(luminanceTile[b + 12], lo, hi) + clamp(luminanceTile[b + 21], lo, hi);
  float corners = clamp(luminanceTile[b + 0], lo, hi) + clamp(luminanceTile[b + 2], lo, hi) +
                  clamp(luminanceTile[b + 20], lo, hi) + clamp(luminanceTile[b + 22], lo, hi);
  return exp2((sharpenCentre - 1.0) * centre + sharpenEdge * edges + sharpenCorner * corners);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  int2 screenPos = int2(id.xy) + pixelOffset.xy;
  int mx = MirroredColumn(screenPos.x, mirrorWidth);
  float2 uv = SceneUv(mx, screenPos.y, inverseSize);

  // 1. Sharpening (uniform branch: the whole group reaches the barrier or none).
  float k = 1.0;
  if (sharpenEnable != 0) k = SharpenFactor(mx, screenPos.y);

  // 2.
  float3 s = sceneTexture.SampleLevel(linearSampler, uv, 0);

  // 3. Colour fringe.
  if (fringeEnable != 0) {
    float ax = 2.0 * uv.x - 1.0;
    float ay = 2.0 * uv.y * fringeAspect - fringeAspect;
    float d = length(float2(ax, ay));
    float a = saturate(fringeRadiusScale * d - fringeRadiusOffset);
    if (a > 0.0) {
      float strength = fringeStrength * a;
      float2 o = (strength / d) * float2(ax, ay);
      k = k + saturate(3840.0 * strength - 1.0) * (1.0 - k);
      float red = sceneTexture.SampleLevel(linearSampler, uv - o, 0).x;
      float blue = sceneTexture.SampleLevel(linearSampler, uv + o, 0).z;
      float green = s.y;
      if (fringeBlend > 0.0) {
        float b = saturate(fringeBlend * a - 1.0);
        red += (fringeBlendSource.SampleLevel(linearSampler, uv - o, 0).x - red) * b;
        green += (fringeBlendSource.SampleLevel(linearSampler, uv, 0).y - green) * b;
        blue += (fringeBlendSource.SampleLevel(linearSampler, uv + o, 0).z - blue) * b;
      }
      s = float3(red, green, blue);
    }
  }

  // 4.
  s = k * s;

  // 5. Glow layer.
  if (glowEnable != 0) s = s + glowTexture.SampleLevel(linearSampler, uv, 0);

  // 6. Lens flare.
  if (flareEnable != 0) {
    float3 additive = additiveTexture.SampleLevel(linearSampler, uv, 0);
    float3 flare = flareSource.SampleLevel(linearSampler, uv + flareOffset, 0);
    float2 modulation = flareModulation.SampleLevel(flareSampler, 2.0 * (uv + flareOffset), 0).xy;
    float3 hsv = RgbToHsv(flare);
    float hue = hsv.x - 0.25 + 0.5 * modulation.x;
    if (hue < 0.0) hue += 1.0;
    float3 shifted = HsvToRgb(6.0 * hue, hsv.y, hsv.z);
    float m2 = modulation.y * modulation.y;
    float m4 = m2 * m2;
    s = s + additive + shifted * shifted * (16.0 * (m4 * m4));
  }

  // 7. Vignette, grain, exposure.
  s = ApplyVignette(s, uv, vignetteScale, vignetteRadius);
  if (grainEnable != 0) {
    int2 texel = GrainTexel(mx, screenPos.y, grainOffset, grainSize, grainInverseSize);
    s = ApplyGrain(s, grainTexture.Load(int3(texel, 0)), grainStrength);
  }
  float exposure = exposureBuffer[1] * exposureScale;

  OutputStageParams p;
  p.inverseSize = inverseSize;
  p.hdrGamma = hdrGamma;
  p.uiTransform = float4(uiScale, uiOffset);
  p.fadeColour = fade.xyz;
  p.fadeAmount = fade.w;
  p.tableScale = row9.z;
  p.tableScaleEnable = row9.w;
  p.hdrWhiteNits = row10.x;
  p.writeSceneOutput = writeSceneOutput;
  RunOutputStage(s, exposure, screenPos, p);
}
