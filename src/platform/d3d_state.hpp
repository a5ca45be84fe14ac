#pragma once
// Native state of Direct3D 9, 10 and 11 devices that the state snapshot needs
// and the host does not report: sampler states, vertex streams, index buffers,
// viewports and the constant buffers, shader resource views, samplers and
// compute unordered access views of each shader stage.
//
// On Windows the native object is the real IDirect3DDevice9, ID3D10Device or
// ID3D11DeviceContext. The native backend reaches the same calls through
// interfaces of our own (below), which tests implement. Both run one procedure
// (d3d_state_collect.hpp), so the conversions are the same everywhere. Every
// object a query returns is released at once: the results are plain handles.
#include <cstdint>

namespace vantor::platform {

inline constexpr uint64_t kNativeWholeSize = UINT64_MAX;

struct NativeViewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float min_depth = 0.0f;
  float max_depth = 0.0f;
};

struct NativeBufferRange {
  uint64_t buffer = 0;
  uint64_t offset = 0;
  uint64_t size = kNativeWholeSize;
};

struct NativeVertexBuffer {
  uint64_t buffer = 0;
  uint64_t offset = 0;
  uint32_t stride = 0;
  uint8_t present = 0;  // the query for this slot succeeded
};

struct NativeIndexBuffer {
  uint64_t buffer = 0;
  uint64_t offset = 0;
  uint32_t index_size = 0;  // bytes per index, 0 when unknown
};

// ---- Direct3D 9 -------------------------------------------------------------

inline constexpr uint32_t kD3D9SamplerCount = 21;  // samplers 0-15 and 256-260
inline constexpr uint32_t kD3D9SamplerStateTypes = 13;  // D3DSAMP_ADDRESSU (1) .. D3DSAMP_DMAPOFFSET (13)
inline constexpr uint32_t kD3D9MaxStreams = 16;
inline constexpr uint32_t kD3D9FormatIndex16 = 101;  // D3DFMT_INDEX16

struct D3D9SamplerStateValue {
  uint32_t sampler = 0;
  uint32_t type = 0;
  uint32_t value = 0;
};

struct D3D9NativeState {
  D3D9SamplerStateValue sampler_states[kD3D9SamplerCount * kD3D9SamplerStateTypes] = {};
  uint32_t sampler_state_count = 0;
  NativeVertexBuffer streams[kD3D9MaxStreams] = {};
  uint32_t stream_count = 0;  // the device's maximum stream count (at most 16)
  NativeIndexBuffer index_buffer;
};

// ---- Direct3D 10 and 11 -------------------------------------------------------

inline constexpr uint32_t kD3DViewportCount = 16;
inline constexpr uint32_t kD3DConstantBufferSlots = 14;
inline constexpr uint32_t kD3DShaderResourceSlots = 128;
inline constexpr uint32_t kD3DSamplerSlots = 16;
inline constexpr uint32_t kD3D10VertexBufferSlots = 16;
inline constexpr uint32_t kD3D11VertexBufferSlots = 32;
inline constexpr uint32_t kD3D11UnorderedAccessSlots = 64;
inline constexpr uint32_t kDxgiFormatR32Uint = 42;
inline constexpr uint32_t kDxgiFormatR16Uint = 57;

// Shader stages in the order of the native stage prefixes VS, HS, DS, GS, PS, CS.
enum class NativeStage : uint32_t { vertex = 0, hull = 1, domain = 2, geometry = 3, pixel = 4, compute = 5 };

struct NativeStageBindings {
  NativeBufferRange constant_buffers[kD3DConstantBufferSlots] = {};
  uint64_t shader_resource_views[kD3DShaderResourceSlots] = {};
  uint64_t samplers[kD3DSamplerSlots] = {};
};

struct D3D10NativeState {
  NativeViewport viewports[kD3DViewportCount] = {};
  uint32_t viewport_count = 0;
  NativeVertexBuffer vertex_buffers[kD3D10VertexBufferSlots] = {};
  NativeIndexBuffer index_buffer;
  NativeStageBindings stages[3] = {};  // vertex, geometry, pixel
};

struct D3D11NativeState {
  NativeViewport viewports[kD3DViewportCount] = {};
  uint32_t viewport_count = 0;
  NativeVertexBuffer vertex_buffers[kD3D11VertexBufferSlots] = {};
  NativeIndexBuffer index_buffer;
  NativeStageBindings stages[6] = {};  // indexed by NativeStage
  uint8_t constant_buffer_ranges = 0;  // the ranges came from ID3D11DeviceContext1
  uint64_t compute_unordered_access_views[kD3D11UnorderedAccessSlots] = {};
  uint32_t compute_unordered_access_view_count = 0;
};

// D3D10 stage order inside D3D10NativeState::stages.
inline constexpr NativeStage kD3D10Stages[3] = {NativeStage::vertex, NativeStage::geometry, NativeStage::pixel};

// Compute unordered access view slots for a D3D_FEATURE_LEVEL value: 64 from
// 11_1, 8 on 11_0, 1 on 10_0 and 10_1, none below.
constexpr uint32_t ComputeUnorderedAccessSlots(uint32_t feature_level) noexcept {
  if (feature_level >= 0xb100) return 64;
  if (feature_level >= 0xb000) return 8;
  if (feature_level >= 0xa000) return 1;
  return 0;
}

// Index size in bytes of a DXGI index format: 2 for R16_UINT, 4 for R32_UINT, else 0.
constexpr uint32_t DxgiIndexSize(uint32_t format) noexcept {
  return format == kDxgiFormatR16Uint ? 2 : format == kDxgiFormatR32Uint ? 4 : 0;
}

// Each fills `out` from the native object and answers false only when there is
// no object (0). A query that fails leaves its entries empty.
bool QueryD3D9State(uint64_t native_device, D3D9NativeState* out);
bool QueryD3D10State(uint64_t native_device, D3D10NativeState* out);
bool QueryD3D11State(uint64_t native_context, D3D11NativeState* out);

#if !defined(_WIN32)
// The native backend's stand-ins for the Direct3D objects: the calls the
// snapshot makes, in the native argument order. An object handed out (a
// buffer, view or sampler as its handle) carries one reference that the
// caller gives back with Release.
namespace d3d {

// D3D10_VIEWPORT, with its native field names: integer corner and size.
struct Viewport10 {
  int32_t TopLeftX = 0;
  int32_t TopLeftY = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  float MinDepth = 0.0f;
  float MaxDepth = 0.0f;
};

// IDirect3DDevice9 (GetDeviceCaps is reduced to its MaxStreams, GetIndices
// plus IDirect3DIndexBuffer9::GetDesc to the buffer and its format).
class Device9 {
 public:
  virtual bool GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) = 0;
  virtual bool GetMaxStreams(uint32_t* count) = 0;
  virtual bool GetStreamSource(uint32_t stream, uint64_t* buffer, uint32_t* offset, uint32_t* stride) = 0;
  virtual bool GetIndices(uint64_t* buffer) = 0;
  virtual bool GetIndexBufferFormat(uint64_t buffer, uint32_t* format) = 0;
  virtual void Release(uint64_t object) = 0;

 protected:
  ~Device9() = default;
};

// ID3D10Device. RSGetViewports with a null array answers the number bound.
class Device10 {
 public:
  using Viewport = Viewport10;
  virtual void RSGetViewports(uint32_t* count, Viewport10* viewports) = 0;
  virtual void IAGetVertexBuffers(uint32_t start, uint32_t count, uint64_t* buffers, uint32_t* strides,
                                  uint32_t* offsets) = 0;
  virtual void IAGetIndexBuffer(uint64_t* buffer, uint32_t* format, uint32_t* offset) = 0;
  virtual void GetConstantBuffers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* buffers) = 0;
  virtual void GetShaderResources(NativeStage stage, uint32_t start, uint32_t count, uint64_t* views) = 0;
  virtual void GetSamplers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* samplers) = 0;
  virtual void Release(uint64_t object) = 0;

 protected:
  ~Device10() = default;
};

// ID3D11DeviceContext, with the ID3D11DeviceContext1 queries and the feature
// level of its device.
class Context11 {
 public:
  virtual void RSGetViewports(uint32_t* count, NativeViewport* viewports) = 0;
  virtual void IAGetVertexBuffers(uint32_t start, uint32_t count, uint64_t* buffers, uint32_t* strides,
                                  uint32_t* offsets) = 0;
  virtual void IAGetIndexBuffer(uint64_t* buffer, uint32_t* format, uint32_t* offset) = 0;
  virtual void GetConstantBuffers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* buffers) = 0;
  virtual void GetShaderResources(NativeStage stage, uint32_t start, uint32_t count, uint64_t* views) = 0;
  virtual void GetSamplers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* samplers) = 0;
  // False when the context does not answer ID3D11DeviceContext1.
  virtual bool HasContext1() = 0;
  virtual void GetConstantBuffers1(NativeStage stage, uint32_t start, uint32_t count, uint64_t* buffers,
                                   uint32_t* first_constant, uint32_t* constant_count) = 0;
  // D3D_FEATURE_LEVEL of the context's device.
  virtual uint32_t GetFeatureLevel() = 0;
  virtual void CSGetUnorderedAccessViews(uint32_t start, uint32_t count, uint64_t* views) = 0;
  virtual void Release(uint64_t object) = 0;

 protected:
  ~Context11() = default;
};

}  // namespace d3d
#endif

}  // namespace vantor::platform
