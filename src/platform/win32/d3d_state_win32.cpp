// Windows backend of the Direct3D state queries: thin wrappers that present
// IDirect3DDevice9, ID3D10Device and ID3D11DeviceContext(1) with the calls of
// the shared procedure, handles being the COM pointers.
#include <windows.h>
#include <d3d10.h>
#include <d3d11.h>
#include <d3d11_1.h>
#include <d3d9.h>

#include "platform/d3d_state.hpp"
#include "platform/d3d_state_collect.hpp"

namespace vantor::platform {
namespace {

// Widens a COM pointer to 64 bits, going through uintptr_t so that it also works where pointers
// have 32 bits. Null becomes 0, which the collector reads as an empty slot. The reference count is
// not touched.
template <class T>
uint64_t HandleOf(T* object) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// Gives back the reference that a Get call added for its caller. The collector does this once it
// has stored the handle, so a snapshot holds addresses without keeping the objects alive.
void ReleaseHandle(uint64_t object) {
  if (object != 0) reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(object))->Release();
}

// Copies `count` COM pointers into handles.
template <class T>
void ToHandles(T* const* objects, uint32_t count, uint64_t* out) {
  // Copies addresses only; the references that came with them now have to be released through the
  // handles.
  for (uint32_t i = 0; i < count; ++i) out[i] = HandleOf(objects[i]);
}

// Lets CollectD3D9 read an IDirect3DDevice9. A failed HRESULT becomes false with the outputs
// untouched, and the collector then leaves that entry out or at its default. The device is
// borrowed without a reference, so it must outlive this object.
class Device9Calls {
 public:
  explicit Device9Calls(IDirect3DDevice9* device) : device_(device) {}

  bool GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) {
    // DWORD is unsigned long on Windows, a different type from uint32_t despite the equal size, so
    // the caller's pointer cannot be passed directly.
    DWORD v = 0;
    if (FAILED(device_->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), &v))) return false;
    *value = v;
    return true;
  }
  bool GetMaxStreams(uint32_t* count) {
    // The stream limit is a device capability, so the whole caps structure is fetched for one
    // field. The collector cuts it to kD3D9MaxStreams.
    D3DCAPS9 caps{};
    if (FAILED(device_->GetDeviceCaps(&caps))) return false;
    *count = caps.MaxStreams;
    return true;
  }
  // Success with no buffer bound yields handle 0; the collector still records the stream but
  // releases nothing. A non-null buffer arrives with a reference that the caller must release.
  bool GetStreamSource(uint32_t stream, uint64_t* buffer, uint32_t* offset, uint32_t* stride) {
    IDirect3DVertexBuffer9* vb = nullptr;
    UINT o = 0;
    UINT s = 0;
    if (FAILED(device_->GetStreamSource(stream, &vb, &o, &s))) return false;
    *buffer = HandleOf(vb);
    *offset = o;
    *stride = s;
    return true;
  }
  // As with streams, success may mean handle 0, so the collector tests both the result and the
  // handle before asking for the format.
  bool GetIndices(uint64_t* buffer) {
    IDirect3DIndexBuffer9* ib = nullptr;
    if (FAILED(device_->GetIndices(&ib))) return false;
    *buffer = HandleOf(ib);
    return true;
  }
  // Calls GetDesc on the handle, so it must be non-null and not yet released; the collector
  // releases the index buffer only after this. The format decides between an index size of 2 and 4
  // bytes.
  bool GetIndexBufferFormat(uint64_t buffer, uint32_t* format) {
    D3DINDEXBUFFER_DESC desc{};
    if (FAILED(reinterpret_cast<IDirect3DIndexBuffer9*>(static_cast<uintptr_t>(buffer))->GetDesc(&desc))) return false;
    *format = static_cast<uint32_t>(desc.Format);
    return true;
  }
  void Release(uint64_t object) { ReleaseHandle(object); }

 private:
  IDirect3DDevice9* device_;
};

// Lets CollectD3D10 read a borrowed ID3D10Device. These getters report no errors: an empty slot
// shows up as a null pointer and so as handle 0. The slot queries fill zeroed local arrays and
// clamp the count to their size.
class Device10Calls {
 public:
  using Viewport = D3D10_VIEWPORT;
  explicit Device10Calls(ID3D10Device* device) : device_(device) {}

  // The count works both ways: with a null array the runtime stores the number bound, otherwise it
  // holds the room in the array on entry. D3D10 viewports have integer positions and sizes, so the
  // collector takes the native type and converts to float itself.
  void RSGetViewports(uint32_t* count, D3D10_VIEWPORT* viewports) {
    UINT n = *count;
    device_->RSGetViewports(&n, viewports);
    *count = n;
  }
  void IAGetVertexBuffers(uint32_t start, uint32_t count, uint64_t* buffers, uint32_t* strides, uint32_t* offsets) {
    ID3D10Buffer* native[D3D10_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    UINT s[D3D10_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    UINT o[D3D10_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT] = {};
    // A larger request would overrun the local arrays; output entries past the limit are left
    // unwritten.
    count = count < D3D10_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT ? count : D3D10_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;
    device_->IAGetVertexBuffers(start, count, native, s, o);
    ToHandles(native, count, buffers);
    for (uint32_t i = 0; i < count; ++i) {
      strides[i] = s[i];
      offsets[i] = o[i];
    }
  }
  // With no index buffer bound the handle stays 0. The format is passed on as its DXGI number,
  // which the collector turns into an index size with DxgiIndexSize.
  void IAGetIndexBuffer(uint64_t* buffer, uint32_t* format, uint32_t* offset) {
    ID3D10Buffer* native = nullptr;
    DXGI_FORMAT f = DXGI_FORMAT_UNKNOWN;
    UINT o = 0;
    device_->IAGetIndexBuffer(&native, &f, &o);
    *buffer = HandleOf(native);
    *format = static_cast<uint32_t>(f);
    *offset = o;
  }
  void GetConstantBuffers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* buffers) {
    ID3D10Buffer* native[kD3DConstantBufferSlots] = {};
    count = count < kD3DConstantBufferSlots ? count : kD3DConstantBufferSlots;
    switch (stage) {
      case NativeStage::vertex: device_->VSGetConstantBuffers(start, count, native); break;
      case NativeStage::geometry: device_->GSGetConstantBuffers(start, count, native); break;
      case NativeStage::pixel: device_->PSGetConstantBuffers(start, count, native); break;
      // D3D10 has no hull, domain or compute stage. A count of 0 leaves the caller's array as it
      // was, which the collector has zeroed beforehand.
      default: count = 0; break;
    }
    ToHandles(native, count, buffers);
  }
  // Bound views come back with a reference each. The collector lets this write straight into the
  // snapshot and then releases every non-null entry, leaving the addresses in place.
  void GetShaderResources(NativeStage stage, uint32_t start, uint32_t count, uint64_t* views) {
    ID3D10ShaderResourceView* native[kD3DShaderResourceSlots] = {};
    count = count < kD3DShaderResourceSlots ? count : kD3DShaderResourceSlots;
    switch (stage) {
      case NativeStage::vertex: device_->VSGetShaderResources(start, count, native); break;
      case NativeStage::geometry: device_->GSGetShaderResources(start, count, native); break;
      case NativeStage::pixel: device_->PSGetShaderResources(start, count, native); break;
      default: count = 0; break;
    }
    ToHandles(native, count, views);
  }
  // Same contract as GetShaderResources: one reference per bound sampler, and nothing written for
  // a stage that D3D10 lacks.
  void GetSamplers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* samplers) {
    ID3D10SamplerState* native[kD3DSamplerSlots] = {};
    count = count < kD3DSamplerSlots ? count : kD3DSamplerSlots;
    switch (stage) {
      case NativeStage::vertex: device_->VSGetSamplers(start, count, native); break;
      case NativeStage::geometry: device_->GSGetSamplers(start, count, native); break;
      case NativeStage::pixel: device_->PSGetSamplers(start, count, native); break;
      default: count = 0; break;
    }
    ToHandles(native, count, samplers);
  }
  void Release(uint64_t object) { ReleaseHandle(object); }

 private:
  ID3D10Device* device_;
};

// Lets CollectD3D11 read a device context. The context itself is borrowed, while the
// ID3D11DeviceContext1 obtained from it is owned and released by the destructor.
class Context11Calls {
 public:
  explicit Context11Calls(ID3D11DeviceContext* context) : context_(context) {
    void* context1 = nullptr;
    // The query fails where the Direct3D 11.1 interface is absent. context1_ then stays null,
    // HasContext1 answers false and the collector keeps whole-buffer bindings.
    if (SUCCEEDED(context_->QueryInterface(__uuidof(ID3D11DeviceContext1), &context1)))
      context1_ = static_cast<ID3D11DeviceContext1*>(context1);
  }
  ~Context11Calls() {
    if (context1_ != nullptr) context1_->Release();
  }
  // A copy would release the same context1_ reference a second time.
  Context11Calls(const Context11Calls&) = delete;
  Context11Calls& operator=(const Context11Calls&) = delete;

  // A null array asks only for the number bound. Otherwise the viewports pass through a local
  // array, because NativeViewport is not the D3D11 type, and are copied field by field.
  void RSGetViewports(uint32_t* count, NativeViewport* viewports) {
    D3D11_VIEWPORT native[kD3DViewportCount] = {};
    // Keeps the request within the local array: room for 20 with a limit of 16 asks for 16.
    UINT n = *count < kD3DViewportCount ? *count : kD3DViewportCount;
    context_->RSGetViewports(&n, viewports != nullptr ? native : nullptr);
    if (viewports != nullptr) {
      // Never copies more than the caller has room for, even if the runtime reports a larger
      // number.
      n = n < *count ? n : *count;
      for (UINT i = 0; i < n; ++i)
        viewports[i] = {native[i].TopLeftX, native[i].TopLeftY, native[i].Width,
                        native[i].Height,   native[i].MinDepth, native[i].MaxDepth};
    }
    *count = n;
  }
  // Strides and offsets are matched to buffers by index, so an empty slot keeps its place with
  // handle 0.
  void IAGetVertexBuffers(uint32_t start, uint32_t count, uint64_t* buffers, uint32_t* strides, uint32_t* offsets) {
    ID3D11Buffer* native[kD3D11VertexBufferSlots] = {};
    UINT s[kD3D11VertexBufferSlots] = {};
    UINT o[kD3D11VertexBufferSlots] = {};
    count = count < kD3D11VertexBufferSlots ? count : kD3D11VertexBufferSlots;
    context_->IAGetVertexBuffers(start, count, native, s, o);
    ToHandles(native, count, buffers);
    for (uint32_t i = 0; i < count; ++i) {
      strides[i] = s[i];
      offsets[i] = o[i];
    }
  }
  void IAGetIndexBuffer(uint64_t* buffer, uint32_t* format, uint32_t* offset) {
    ID3D11Buffer* native = nullptr;
    DXGI_FORMAT f = DXGI_FORMAT_UNKNOWN;
    UINT o = 0;
    context_->IAGetIndexBuffer(&native, &f, &o);
    *buffer = HandleOf(native);
    *format = static_cast<uint32_t>(f);
    *offset = o;
  }
  // The collector produces the stage by casting 0 to 5, so it must match one of these cases. There
  // is no default: another value would leave the local array zeroed and write handle 0 to every
  // requested slot.
  void GetConstantBuffers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* buffers) {
    ID3D11Buffer* native[kD3DConstantBufferSlots] = {};
    count = count < kD3DConstantBufferSlots ? count : kD3DConstantBufferSlots;
    switch (stage) {
      case NativeStage::vertex: context_->VSGetConstantBuffers(start, count, native); break;
      case NativeStage::hull: context_->HSGetConstantBuffers(start, count, native); break;
      case NativeStage::domain: context_->DSGetConstantBuffers(start, count, native); break;
      case NativeStage::geometry: context_->GSGetConstantBuffers(start, count, native); break;
      case NativeStage::pixel: context_->PSGetConstantBuffers(start, count, native); break;
      case NativeStage::compute: context_->CSGetConstantBuffers(start, count, native); break;
    }
    ToHandles(native, count, buffers);
  }
  // Each bound view carries a new reference, which the collector drops through ReleaseAll after
  // the handles are in the snapshot.
  void GetShaderResources(NativeStage stage, uint32_t start, uint32_t count, uint64_t* views) {
    ID3D11ShaderResourceView* native[kD3DShaderResourceSlots] = {};
    count = count < kD3DShaderResourceSlots ? count : kD3DShaderResourceSlots;
    switch (stage) {
      case NativeStage::vertex: context_->VSGetShaderResources(start, count, native); break;
      case NativeStage::hull: context_->HSGetShaderResources(start, count, native); break;
      case NativeStage::domain: context_->DSGetShaderResources(start, count, native); break;
      case NativeStage::geometry: context_->GSGetShaderResources(start, count, native); break;
      case NativeStage::pixel: context_->PSGetShaderResources(start, count, native); break;
      case NativeStage::compute: context_->CSGetShaderResources(start, count, native); break;
    }
    ToHandles(native, count, views);
  }
  // Writes every requested slot, using 0 for an unbound sampler, so old values in the caller's
  // array do not survive.
  void GetSamplers(NativeStage stage, uint32_t start, uint32_t count, uint64_t* samplers) {
    ID3D11SamplerState* native[kD3DSamplerSlots] = {};
    count = count < kD3DSamplerSlots ? count : kD3DSamplerSlots;
    switch (stage) {
      case NativeStage::vertex: context_->VSGetSamplers(start, count, native); break;
      case NativeStage::hull: context_->HSGetSamplers(start, count, native); break;
      case NativeStage::domain: context_->DSGetSamplers(start, count, native); break;
      case NativeStage::geometry: context_->GSGetSamplers(start, count, native); break;
      case NativeStage::pixel: context_->PSGetSamplers(start, count, native); break;
      case NativeStage::compute: context_->CSGetSamplers(start, count, native); break;
    }
    ToHandles(native, count, samplers);
  }
  bool HasContext1() { return context1_ != nullptr; }
  // Needs a non-null context1_, so HasContext1 must be asked first. Positions and sizes are in
  // shader constants of 16 bytes, which the collector converts: first 32 and count 64 become byte
  // offset 512 and size 1024.
  void GetConstantBuffers1(NativeStage stage, uint32_t start, uint32_t count, uint64_t* buffers,
                           uint32_t* first_constant, uint32_t* constant_count) {
    ID3D11Buffer* native[kD3DConstantBufferSlots] = {};
    UINT first[kD3DConstantBufferSlots] = {};
    UINT num[kD3DConstantBufferSlots] = {};
    count = count < kD3DConstantBufferSlots ? count : kD3DConstantBufferSlots;
    switch (stage) {
      case NativeStage::vertex: context1_->VSGetConstantBuffers1(start, count, native, first, num); break;
      case NativeStage::hull: context1_->HSGetConstantBuffers1(start, count, native, first, num); break;
      case NativeStage::domain: context1_->DSGetConstantBuffers1(start, count, native, first, num); break;
      case NativeStage::geometry: context1_->GSGetConstantBuffers1(start, count, native, first, num); break;
      case NativeStage::pixel: context1_->PSGetConstantBuffers1(start, count, native, first, num); break;
      case NativeStage::compute: context1_->CSGetConstantBuffers1(start, count, native, first, num); break;
    }
    // These references are separate from those GetConstantBuffers took for the same buffers, so
    // the collector releases this set as well.
    ToHandles(native, count, buffers);
    for (uint32_t i = 0; i < count; ++i) {
      first_constant[i] = first[i];
      constant_count[i] = num[i];
    }
  }
  // The level belongs to the device, which GetDevice returns with a reference; it is read before
  // that reference is dropped. The result is the D3D_FEATURE_LEVEL number, such as 0xb000 for
  // 11_0, or 0 when no device came back.
  uint32_t GetFeatureLevel() {
    ID3D11Device* device = nullptr;
    context_->GetDevice(&device);
    if (device == nullptr) return 0;
    const uint32_t level = static_cast<uint32_t>(device->GetFeatureLevel());
    device->Release();
    return level;
  }
  // The collector derives the count from the feature level and skips the call when it is 0. Bound
  // views come with a reference each, released by the collector.
  void CSGetUnorderedAccessViews(uint32_t start, uint32_t count, uint64_t* views) {
    ID3D11UnorderedAccessView* native[kD3D11UnorderedAccessSlots] = {};
    count = count < kD3D11UnorderedAccessSlots ? count : kD3D11UnorderedAccessSlots;
    context_->CSGetUnorderedAccessViews(start, count, native);
    ToHandles(native, count, views);
  }
  void Release(uint64_t object) { ReleaseHandle(object); }

 private:
  ID3D11DeviceContext* context_;
  // Null when the context does not offer the interface; otherwise holds one reference.
  ID3D11DeviceContext1* context1_ = nullptr;
};

}  // namespace

// False means a null argument, with nothing read or written. True means the snapshot was taken,
// not that each device call succeeded: values the device refused are simply absent or at their
// defaults.
bool QueryD3D9State(uint64_t native_device, D3D9NativeState* out) {
  auto* device = reinterpret_cast<IDirect3DDevice9*>(static_cast<uintptr_t>(native_device));
  if (device == nullptr || out == nullptr) return false;
  Device9Calls calls(device);
  d3d_collect::CollectD3D9(calls, *out);
  return true;
}

bool QueryD3D10State(uint64_t native_device, D3D10NativeState* out) {
  auto* device = reinterpret_cast<ID3D10Device*>(static_cast<uintptr_t>(native_device));
  if (device == nullptr || out == nullptr) return false;
  // A plain stack object is enough, since the wrapper takes no reference and the collector has
  // finished with it on return.
  Device10Calls calls(device);
  d3d_collect::CollectD3D10(calls, *out);
  return true;
}

bool QueryD3D11State(uint64_t native_context, D3D11NativeState* out) {
  auto* context = reinterpret_cast<ID3D11DeviceContext*>(static_cast<uintptr_t>(native_context));
  if (context == nullptr || out == nullptr) return false;
  // Holds its ID3D11DeviceContext1 reference until the function returns, which covers the whole
  // collection. The getters only read bindings, so the state set on the context is unchanged
  // afterwards.
  Context11Calls calls(context);
  d3d_collect::CollectD3D11(calls, *out);
  return true;
}

}  // namespace vantor::platform
