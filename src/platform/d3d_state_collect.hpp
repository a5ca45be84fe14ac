#pragma once
// The procedure behind QueryD3D9State, QueryD3D10State and QueryD3D11State,
// shared by both backends. `Device` offers the calls of d3d::Device9,
// d3d::Device10 or d3d::Context11 (d3d_state.hpp); on Windows a thin wrapper
// of the COM interface, natively the interface itself. Only the backends
// include this file.
#include <algorithm>
#include <cstdint>

#include "platform/d3d_state.hpp"

namespace vantor::platform::d3d_collect {

// Samplers whose states a D3D9 snapshot reads: the 16 pixel samplers, the
// displacement map sampler (256) and the four vertex samplers (257-260).
constexpr uint32_t D3D9SamplerIndex(uint32_t i) noexcept { return i < 16 ? i : 256 + (i - 16); }

template <class Device>
void CollectD3D9(Device& device, D3D9NativeState& out) {
  out = D3D9NativeState{};
  for (uint32_t i = 0; i < kD3D9SamplerCount; ++i) {
    const uint32_t sampler = D3D9SamplerIndex(i);
    for (uint32_t type = 1; type <= kD3D9SamplerStateTypes; ++type) {
      uint32_t value = 0;
      if (device.GetSamplerState(sampler, type, &value))
        out.sampler_states[out.sampler_state_count++] = {sampler, type, value};
    }
  }

  uint32_t max_streams = 0;
  if (device.GetMaxStreams(&max_streams)) {
    out.stream_count = std::min(max_streams, kD3D9MaxStreams);
    for (uint32_t stream = 0; stream < out.stream_count; ++stream) {
      uint64_t buffer = 0;
      uint32_t offset = 0;
      uint32_t stride = 0;
      if (!device.GetStreamSource(stream, &buffer, &offset, &stride)) continue;
      out.streams[stream] = {buffer, offset, stride, 1};
      if (buffer != 0) device.Release(buffer);
    }
  }

  uint64_t index_buffer = 0;
  if (device.GetIndices(&index_buffer) && index_buffer != 0) {
    uint32_t format = 0;
    out.index_buffer.buffer = index_buffer;
    if (device.GetIndexBufferFormat(index_buffer, &format))
      out.index_buffer.index_size = format == kD3D9FormatIndex16 ? 2 : 4;
    device.Release(index_buffer);
  }
}

// Releases every non-null handle of an array that a query filled.
template <class Device>
void ReleaseAll(Device& device, const uint64_t* objects, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (objects[i] != 0) device.Release(objects[i]);
}

// Vertex buffers and the index buffer, the same calls on D3D10 and D3D11.
template <class Device, uint32_t kSlots>
void CollectInputAssembler(Device& device, NativeVertexBuffer (&vertex_buffers)[kSlots],
                           NativeIndexBuffer& index_buffer) {
  uint64_t buffers[kSlots] = {};
  uint32_t strides[kSlots] = {};
  uint32_t offsets[kSlots] = {};
  device.IAGetVertexBuffers(0, kSlots, buffers, strides, offsets);
  for (uint32_t i = 0; i < kSlots; ++i) vertex_buffers[i] = {buffers[i], offsets[i], strides[i], 1};
  ReleaseAll(device, buffers, kSlots);

  uint64_t buffer = 0;
  uint32_t format = 0;
  uint32_t offset = 0;
  device.IAGetIndexBuffer(&buffer, &format, &offset);
  index_buffer = {buffer, offset, DxgiIndexSize(format)};
  if (buffer != 0) device.Release(buffer);
}

// Constant buffers (whole buffers), shader resource views and samplers of one stage.
template <class Device>
void CollectStage(Device& device, NativeStage stage, NativeStageBindings& out) {
  uint64_t buffers[kD3DConstantBufferSlots] = {};
  device.GetConstantBuffers(stage, 0, kD3DConstantBufferSlots, buffers);
  for (uint32_t i = 0; i < kD3DConstantBufferSlots; ++i) out.constant_buffers[i] = {buffers[i], 0, kNativeWholeSize};
  ReleaseAll(device, buffers, kD3DConstantBufferSlots);

  device.GetShaderResources(stage, 0, kD3DShaderResourceSlots, out.shader_resource_views);
  ReleaseAll(device, out.shader_resource_views, kD3DShaderResourceSlots);

  device.GetSamplers(stage, 0, kD3DSamplerSlots, out.samplers);
  ReleaseAll(device, out.samplers, kD3DSamplerSlots);
}

// RSGetViewports with no array answers the number bound; the array call then
// fills that many (clamped to the 16 the snapshot keeps).
template <class Device>
uint32_t BoundViewportCount(Device& device) {
  uint32_t count = 0;
  device.RSGetViewports(&count, nullptr);
  return std::min(count, kD3DViewportCount);
}

template <class Device>
void CollectD3D10(Device& device, D3D10NativeState& out) {
  out = D3D10NativeState{};
  typename Device::Viewport viewports[kD3DViewportCount] = {};
  out.viewport_count = BoundViewportCount(device);
  if (out.viewport_count != 0) device.RSGetViewports(&out.viewport_count, viewports);
  for (uint32_t i = 0; i < out.viewport_count; ++i) {
    const auto& v = viewports[i];
    out.viewports[i] = {static_cast<float>(v.TopLeftX), static_cast<float>(v.TopLeftY), static_cast<float>(v.Width),
                        static_cast<float>(v.Height),   v.MinDepth,                     v.MaxDepth};
  }
  CollectInputAssembler(device, out.vertex_buffers, out.index_buffer);
  for (uint32_t i = 0; i < 3; ++i) CollectStage(device, kD3D10Stages[i], out.stages[i]);
}

template <class Device>
void CollectD3D11(Device& device, D3D11NativeState& out) {
  out = D3D11NativeState{};
  out.viewport_count = BoundViewportCount(device);
  if (out.viewport_count != 0) device.RSGetViewports(&out.viewport_count, out.viewports);
  CollectInputAssembler(device, out.vertex_buffers, out.index_buffer);
  for (uint32_t i = 0; i < 6; ++i) CollectStage(device, static_cast<NativeStage>(i), out.stages[i]);

  if (device.HasContext1()) {
    out.constant_buffer_ranges = 1;
    for (uint32_t i = 0; i < 6; ++i) {
      uint64_t buffers[kD3DConstantBufferSlots] = {};
      uint32_t first[kD3DConstantBufferSlots] = {};
      uint32_t constants[kD3DConstantBufferSlots] = {};
      device.GetConstantBuffers1(static_cast<NativeStage>(i), 0, kD3DConstantBufferSlots, buffers, first, constants);
      for (uint32_t slot = 0; slot < kD3DConstantBufferSlots; ++slot) {
        out.stages[i].constant_buffers[slot] =
            buffers[slot] != 0 ? NativeBufferRange{buffers[slot], uint64_t{first[slot]} * 16, uint64_t{constants[slot]} * 16}
                               : NativeBufferRange{0, 0, kNativeWholeSize};
      }
      ReleaseAll(device, buffers, kD3DConstantBufferSlots);
    }
  }

  out.compute_unordered_access_view_count = ComputeUnorderedAccessSlots(device.GetFeatureLevel());
  if (out.compute_unordered_access_view_count != 0) {
    device.CSGetUnorderedAccessViews(0, out.compute_unordered_access_view_count, out.compute_unordered_access_views);
    ReleaseAll(device, out.compute_unordered_access_views, out.compute_unordered_access_view_count);
  }
}

}  // namespace vantor::platform::d3d_collect
