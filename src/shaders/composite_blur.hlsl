// Tone-map composite, radial-blur variant: the game's radial blur, vignette
// and grain, then the shared output stage.
#include "shader_injection.hlsli"
#include "scene_effects.hlsli"

cbuffer GlobalViewportCBufferUBO : register(b0) {
  float4 globalViewport[38] : packoffset(c0);
};

// Integer slots are declared as floats; their bits are the integers.
cbuffer ToneMapCBufferUBO : register(b2) {
  float2 inverseSize : packoffset(c0.x);
  float mirrorWidthBits : packoffset(c0.z);
  float2 pixelOffsetBits : packoffset(c1.x);
  float2 grainSize : packoffset(c2.x);
  float2 grainInverseSize : packoffset(c2.z);
  float2 grainOffsetBits : packoffset(c3.x);
  float grainStrength : packoffset(c3.z);
  float exposureScale : packoffset(c4.x);
  float2 vignetteScale : packoffset(c4.y);
  float vignetteRadius : packoffset(c4.w);
  float hdrGamma : packoffset(c5.w);
  float4 uiTransform : packoffset(c7.x);
  float3 fadeColour : packoffset(c8.x);
  float fadeAmount : packoffset(c8.w);
  float tableScale : packoffset(c9.z);
  float tableScaleEnable : packoffset(c9.w);
  float hdrWhiteNits : packoffset(c10.x);
  float blurInner : packoffset(c10.y);
  float blurOuter : packoffset(c10.z);
  float blurRadius : packoffset(c10.w);
  float blurSampleScale : packoffset(c11.x);
  float blurModeBits : packoffset(c11.y);
  float grainEnableBits : packoffset(c12.y);
  float writeSceneOutput : packoffset(c13.z);
};

SamplerState linearSampler : register(s2);
Texture3D<float4> colourTable : register(t0);
Texture2D<float4> sceneTexture : register(t6);
Texture2D<float4> grainTexture : register(t7);
Buffer<uint4> exposureBuffer : register(t8);
Texture2D<float4> uiLayer : register(t9);
RWTexture2D<float4> outputImage : register(u0);
RWTexture2D<float4> sceneOutputImage : register(u1);

#include "output_stage.hlsli"

static const float kTwoPi = 6.28318548;

float3 RadialBlur(float3 s, float2 uv, int mx, int y) {
  float dx = uv.x - 0.5;
  float r = clamp((2.0 * abs(dx) - blurInner) / (blurOuter - blurInner), 0.0, 1.0);
  if (!(r > 0.0)) return s;
  int mode = asint(blurModeBits);
  if (mode == 3) return s - r * s;
  if (mode != 1 && mode != 2) return s;

  float radius = r * blurRadius;
  uint count = uint(ceil(blurSampleScale * radius));
  if (count == 0) return s;
  int frameCounter = int(globalViewport[28].z);
  float frameJitter = globalViewport[33].w;
  float angle = (float((mx + y + frameCounter) & 1) * 0.1 + frac((float(mx + 2 * y) + frameJitter) * 0.2)) * kTwoPi;
  float2 direction = float2(cos(angle), sin(angle));
  float3 sum = 0.0;
  for (uint i = 0; i < count; ++i) {
    float sampleRadius = sqrt((float(i) + 0.5) / float(count)) * radius;
    float2 position;
    if (mode == 1) {
      position = uv + sampleRadius * direction * inverseSize;
    } else {
      position = float2(
          clamp(2.0 * (sampleRadius * direction.x * inverseSize.x + dx * blurInner), -blurInner, blurInner) * 0.5 + 0.5,
          clamp(2.0 * (sampleRadius * direction.y * inverseSize.y + blurInner * (uv.y - 0.5)), -blurInner, blurInner) *
                  0.5 + 0.5);
    }
    sum += sceneTexture.SampleLevel(linearSampler, position, 0).rgb;
    direction = float2(direction.x * -0.737368822 - direction.y * 0.675490379,
                       direction.x * 0.675490379 + direction.y * -0.737368822);
  }
  float3 average = sum / float(count);
  float blend = (mode == 1) ? clamp(radius, 0.0, 1.0) : clamp(r, 0.0, 1.0);
  return s + blend * (average - s);
}

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  int2 screenPos = int2(id.xy) + asint(pixelOffsetBits);
  int mx = MirroredColumn(screenPos.x, asint(mirrorWidthBits));
  float2 uv = SceneUv(mx, screenPos.y, inverseSize);

  float3 s = sceneTexture.Load(int3(screenPos, 0)).rgb;
  s = RadialBlur(s, uv, mx, screenPos.y);

  s = ApplyVignette(s, uv, vignetteScale, vignetteRadius);
  if (asint(grainEnableBits) != 0) {
    int2 texel = GrainTexel(mx, screenPos.y, asint(grainOffsetBits), grainSize, grainInverseSize);
    s = ApplyGrain(s, grainTexture.Load(int3(texel, 0)).x, grainStrength);
  }
  float exposure = asfloat(exposureBuffer[1].x) * exposureScale;

  OutputStageParams p;
  p.inverseSize = inverseSize;
  p.hdrGamma = hdrGamma;
  p.uiTransform = uiTransform;
  p.fadeColour = fadeColour;
  p.fadeAmount = fadeAmount;
  p.tableScale = tableScale;
  p.tableScaleEnable = tableScaleEnable;
  p.hdrWhiteNits = hdrWhiteNits;
  p.writeSceneOutput = writeSceneOutput;
  RunOutputStage(s, exposure, screenPos, p);
}
