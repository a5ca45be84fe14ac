#ifndef VANTOR_SCENE_EFFECTS_HLSLI
#define VANTOR_SCENE_EFFECTS_HLSLI
// Vignette and film grain, shared by both composites (the game's own effects).

// The texture coordinate of a pixel, from its (possibly mirrored) column.
float2 SceneUv(int mirroredX, int y, float2 inverseSize) {
  return float2(inverseSize.x * (float(mirroredX) + 0.5), inverseSize.y * (float(y) + 0.5));
}

int MirroredColumn(int x, int mirrorWidth) { return (mirrorWidth != 0) ? mirrorWidth - x : x; }

float3 ApplyVignette(float3 s, float2 uv, float2 vignetteScale, float vignetteRadius) {
  float vx = vignetteScale.x * (2.0 * uv.x - 1.0);
  float vy = vignetteScale.y * (2.0 * uv.y - 1.0);
  float t = max(length(float2(vx, vy)) - vignetteRadius, 0.0);
  float f = 1.0 / (t * t + 1.0);
  return s * (f * f);
}

// The grain tile texel for a pixel; the caller loads it from its grain texture.
int2 GrainTexel(int mirroredX, int y, int2 grainOffset, float2 grainSize, float2 grainInverseSize) {
  int gx = mirroredX + grainOffset.x;
  int gy = y + grainOffset.y;
  int w = grainOffset.x ^ grainOffset.y;
  if ((w & 2) != 0) gx = -gx;
  if ((w & 1) != 0) {
    int swapped = gx;
    gx = gy;
    gy = swapped;
  }
  int tx = int(frac((float(gx) + 0.5) * grainInverseSize.x) * grainSize.x);
  int ty = int(frac((float(gy) + 0.5) * grainInverseSize.y) * grainSize.y);
  return int2(tx, ty);
}

float3 ApplyGrain(float3 s, float g, float grainStrength) {
  float big = (g >= 0.5) ? 2.0 * g : 1.0 / (2.0 - 2.0 * g);
  return s * ((big - 1.0) * grainStrength + 1.0);
}

#endif
