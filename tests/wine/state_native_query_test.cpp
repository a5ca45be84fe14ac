// The Direct3D 9/10/11 state queries of the snapshot, on Windows, against
// fake COM objects built on the interfaces' C vtables (mingw's headers):
// every slot the queries are not expected to use traps, every object handed
// out carries a reference, and the tests check that the queries call through
// the real vtable layout and give every reference back.
#define CINTERFACE
#include <windows.h>
#include <d3d10.h>
#include <d3d11_1.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d_state.hpp"

namespace vantor::platform {
namespace {

// Global because Trap receives nothing that leads to the fixture; SetUp clears it and TearDown
// expects it still to be zero.
int g_unexpected_calls = 0;

// Stands in slots of many signatures without declaring their arguments, which works on 64-bit
// Windows because the caller cleans up the stack. It returns an error instead of stopping the
// process, so an unexpected call is reported by TearDown.
HRESULT STDMETHODCALLTYPE Trap() {
  ++g_unexpected_calls;
  return E_NOTIMPL;
}

// Every slot of a vtable set to the trap; the test then fills what it serves.
template <class Vtbl>
void FillWithTraps(Vtbl& vtbl) {
  // Treats the vtable as a plain array of pointers and overwrites all of it, so it must run before
  // a test sets its own slots.
  void* trap = reinterpret_cast<void*>(&Trap);
  auto* slots = reinterpret_cast<void**>(&vtbl);
  for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = trap;
}

// A reference-counted object handed out by the fakes (buffers, views, samplers).
struct FakeObject {
  // Must stay the first member: a COM caller reads the vtable pointer from the start of the
  // object.
  IUnknownVtbl* lpVtbl;
  LONG refs;
};

ULONG STDMETHODCALLTYPE ObjectAddRef(IUnknown* self) { return ++reinterpret_cast<FakeObject*>(self)->refs; }
// Reaching zero frees nothing, because the pool owns the memory; the count is only there to be
// checked.
ULONG STDMETHODCALLTYPE ObjectRelease(IUnknown* self) { return --reinterpret_cast<FakeObject*>(self)->refs; }

IUnknownVtbl* ObjectVtbl() {
  // Built once on the first call and shared by the pooled objects. QueryInterface stays trapped,
  // so a query that calls it on a handed-out object fails the test.
  static IUnknownVtbl vtbl = [] {
    IUnknownVtbl v;
    FillWithTraps(v);
    v.AddRef = &ObjectAddRef;
    v.Release = &ObjectRelease;
    return v;
  }();
  return &vtbl;
}

// A pool of objects; Give() hands one out with a reference, as a Get call does.
class Objects {
 public:
  // Counts start at zero, so they show only references that are still out. The vector is never
  // resized afterwards, which keeps the addresses given out by Give and Handle valid.
  explicit Objects(size_t count) : objects_(count, FakeObject{ObjectVtbl(), 0}) {}
  template <class T>
  T* Give(size_t i) {
    ++objects_[i].refs;
    return reinterpret_cast<T*>(&objects_[i]);
  }
  // The same address that Give returns, in the integer form the native state uses, without taking
  // a reference.
  uint64_t Handle(size_t i) const { return reinterpret_cast<uint64_t>(&objects_[i]); }
  // Comparing with zero finds errors in both directions: a forgotten Release leaves a positive
  // count, one too many a negative one.
  bool AllReleased() const {
    for (const FakeObject& o : objects_)
      if (o.refs != 0) return false;
    return true;
  }

 private:
  std::vector<FakeObject> objects_;
};

class WineStateNativeQuery : public ::testing::Test {
 protected:
  void SetUp() override { g_unexpected_calls = 0; }
  void TearDown() override { EXPECT_EQ(g_unexpected_calls, 0); }
};

// ---- Direct3D 9 ---------------------------------------------------------------

struct FakeDevice9 {
  // First member, so that Self9 can turn the interface pointer received by a fake method back into
  // the whole fake.
  IDirect3DDevice9 iface;
  Objects objects{4};  // 0, 1: vertex buffers, 2: index buffer (object 3 unused)
  IDirect3DIndexBuffer9Vtbl index_vtbl;
  // The test changes this between its two queries to cover both index sizes.
  D3DFORMAT index_format = D3DFMT_INDEX16;
};

FakeDevice9* Self9(IDirect3DDevice9* device) { return reinterpret_cast<FakeDevice9*>(device); }

TEST_F(WineStateNativeQuery, D3D9ThroughTheDeviceVtable) {
  // Vtable slots take plain function pointers, so the lambdas cannot capture. GetDesc receives
  // only the index buffer, which does not lead back to the device; a static local can be used
  // without a capture.
  static FakeDevice9* current = nullptr;
  FakeDevice9 fake{};
  current = &fake;
  IDirect3DDevice9Vtbl vtbl;
  FillWithTraps(vtbl);
  vtbl.GetSamplerState = [](IDirect3DDevice9*, DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) -> HRESULT {
    // One state fails on purpose: the query must leave out that entry and carry on with the rest.
    if (sampler == 257 && type == D3DSAMP_MAXANISOTROPY) return D3DERR_INVALIDCALL;
    *value = sampler * 100 + type;
    return D3D_OK;
  };
  vtbl.GetDeviceCaps = [](IDirect3DDevice9*, D3DCAPS9* caps) -> HRESULT {
    // Limits the query to streams 0 and 1, which matches the two vertex buffers in the pool.
    caps->MaxStreams = 2;
    return D3D_OK;
  };
  vtbl.GetStreamSource = [](IDirect3DDevice9* self, UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset,
                            UINT* stride) -> HRESULT {
    *buffer = Self9(self)->objects.Give<IDirect3DVertexBuffer9>(stream);
    *offset = 8 * stream;
    *stride = 20;
    return D3D_OK;
  };
  vtbl.GetIndices = [](IDirect3DDevice9* self, IDirect3DIndexBuffer9** buffer) -> HRESULT {
    *buffer = Self9(self)->objects.Give<IDirect3DIndexBuffer9>(2);
    // The index buffer answers GetDesc through its own vtable.
    reinterpret_cast<FakeObject*>(*buffer)->lpVtbl = reinterpret_cast<IUnknownVtbl*>(&Self9(self)->index_vtbl);
    return D3D_OK;
  };
  FillWithTraps(fake.index_vtbl);
  // This vtable replaces the pool's own for object 2, so it needs a Release that lowers the same
  // count. AddRef stays trapped.
  fake.index_vtbl.Release = [](IDirect3DIndexBuffer9* self) -> ULONG {
    return --reinterpret_cast<FakeObject*>(self)->refs;
  };
  fake.index_vtbl.GetDesc = [](IDirect3DIndexBuffer9*, D3DINDEXBUFFER_DESC* desc) -> HRESULT {
    desc->Format = current->index_format;
    return D3D_OK;
  };
  fake.iface.lpVtbl = &vtbl;

  D3D9NativeState state;
  ASSERT_TRUE(QueryD3D9State(reinterpret_cast<uint64_t>(&fake.iface), &state));
  // 21 samplers (0 to 15 and 256 to 260) with 13 state types each make 273 entries, less the one
  // that failed: 272.
  EXPECT_EQ(state.sampler_state_count, 21u * 13u - 1u);
  EXPECT_EQ(state.sampler_states[0].sampler, 0u);
  EXPECT_EQ(state.sampler_states[0].type, 1u);
  EXPECT_EQ(state.sampler_states[0].value, 1u);
  EXPECT_EQ(state.sampler_states[state.sampler_state_count - 1].sampler, 260u);
  // The fake answers sampler * 100 + type, so the value shows which pair was asked for: the last
  // one, sampler 260 and type 13, gives 26013.
  EXPECT_EQ(state.sampler_states[state.sampler_state_count - 1].value, 26013u);
  EXPECT_EQ(state.stream_count, 2u);
  EXPECT_EQ(state.streams[1].buffer, fake.objects.Handle(1));
  EXPECT_EQ(state.streams[1].offset, 8u);
  EXPECT_EQ(state.streams[1].stride, 20u);
  EXPECT_EQ(state.index_buffer.buffer, fake.objects.Handle(2));
  EXPECT_EQ(state.index_buffer.index_size, 2u);
  EXPECT_TRUE(fake.objects.AllReleased());

  // The second query reuses the same `state`, so the index size must be written anew: 2 bytes for
  // INDEX16, now 4 for INDEX32.
  fake.index_format = D3DFMT_INDEX32;
  ASSERT_TRUE(QueryD3D9State(reinterpret_cast<uint64_t>(&fake.iface), &state));
  EXPECT_EQ(state.index_buffer.index_size, 4u);
  EXPECT_TRUE(fake.objects.AllReleased());
}

// ---- Direct3D 10 --------------------------------------------------------------

// Objects: 0 vertex buffer, 1 index buffer, then per stage (vertex, geometry,
// pixel) a constant buffer, a view and a sampler.
struct FakeDevice10 {
  ID3D10Device iface;
  // Stage s owns objects 2 + 3s, 3 + 3s and 4 + 3s, so the pixel stage (2) ends at object 10, the
  // last of the 11.
  Objects objects{2 + 3 * 3};
};

FakeDevice10* Self10(ID3D10Device* device) { return reinterpret_cast<FakeDevice10*>(device); }

// The method's arguments do not tell the stage, so it is a template parameter and every stage gets
// a function of its own. A slot wired to the wrong stage then shows up as a wrong handle.
template <int kStage>
void STDMETHODCALLTYPE Get10ConstantBuffers(ID3D10Device* self, UINT start, UINT count, ID3D10Buffer** out) {
  ASSERT_EQ(start, 0u);
  // A failed ASSERT returns only from this fake, which must be void for that; the query goes on
  // and the test is still marked as failed.
  ASSERT_EQ(count, 14u);
  // Only the last of the 14 slots is filled, which shows that the whole range is read back. The
  // others are left as the caller passed them, so the query has to hand in cleared arrays.
  out[13] = Self10(self)->objects.Give<ID3D10Buffer>(2 + 3 * kStage);
}
template <int kStage>
void STDMETHODCALLTYPE Get10ShaderResources(ID3D10Device* self, UINT, UINT count, ID3D10ShaderResourceView** out) {
  ASSERT_EQ(count, 128u);
  out[127] = Self10(self)->objects.Give<ID3D10ShaderResourceView>(3 + 3 * kStage);
}
template <int kStage>
void STDMETHODCALLTYPE Get10Samplers(ID3D10Device* self, UINT, UINT count, ID3D10SamplerState** out) {
  ASSERT_EQ(count, 16u);
  out[0] = Self10(self)->objects.Give<ID3D10SamplerState>(4 + 3 * kStage);
}

TEST_F(WineStateNativeQuery, D3D10ThroughTheDeviceVtable) {
  FakeDevice10 fake{};
  ID3D10DeviceVtbl vtbl;
  FillWithTraps(vtbl);
  vtbl.RSGetViewports = [](ID3D10Device*, UINT* count, D3D10_VIEWPORT* viewports) {
    // The usual two-step call: without an array it reports the count, then it is called again to
    // fill the array.
    if (viewports == nullptr) {
      *count = 1;
      return;
    }
    // Direct3D 10 viewports hold integer positions and sizes; the negative x checks that the sign
    // survives the conversion to float.
    viewports[0] = {-4, 2, 800, 600, 0.0f, 1.0f};
  };
  vtbl.IAGetVertexBuffers = [](ID3D10Device* self, UINT start, UINT count, ID3D10Buffer** buffers, UINT* strides,
                               UINT* offsets) {
    ASSERT_EQ(start, 0u);
    ASSERT_EQ(count, 16u);
    buffers[15] = Self10(self)->objects.Give<ID3D10Buffer>(0);
    strides[15] = 24;
    offsets[15] = 96;
  };
  vtbl.IAGetIndexBuffer = [](ID3D10Device* self, ID3D10Buffer** buffer, DXGI_FORMAT* format, UINT* offset) {
    *buffer = Self10(self)->objects.Give<ID3D10Buffer>(1);
    *format = DXGI_FORMAT_R32_UINT;
    *offset = 12;
  };
  vtbl.VSGetConstantBuffers = &Get10ConstantBuffers<0>;
  vtbl.GSGetConstantBuffers = &Get10ConstantBuffers<1>;
  vtbl.PSGetConstantBuffers = &Get10ConstantBuffers<2>;
  vtbl.VSGetShaderResources = &Get10ShaderResources<0>;
  vtbl.GSGetShaderResources = &Get10ShaderResources<1>;
  vtbl.PSGetShaderResources = &Get10ShaderResources<2>;
  vtbl.VSGetSamplers = &Get10Samplers<0>;
  vtbl.GSGetSamplers = &Get10Samplers<1>;
  vtbl.PSGetSamplers = &Get10Samplers<2>;
  fake.iface.lpVtbl = &vtbl;

  D3D10NativeState state;
  ASSERT_TRUE(QueryD3D10State(reinterpret_cast<uint64_t>(&fake.iface), &state));
  ASSERT_EQ(state.viewport_count, 1u);
  EXPECT_FLOAT_EQ(state.viewports[0].x, -4.0f);
  EXPECT_FLOAT_EQ(state.viewports[0].height, 600.0f);
  EXPECT_EQ(state.vertex_buffers[15].buffer, fake.objects.Handle(0));
  EXPECT_EQ(state.vertex_buffers[15].stride, 24u);
  EXPECT_EQ(state.vertex_buffers[15].offset, 96u);
  EXPECT_EQ(state.index_buffer.buffer, fake.objects.Handle(1));
  EXPECT_EQ(state.index_buffer.index_size, 4u);
  EXPECT_EQ(state.index_buffer.offset, 12u);
  for (int stage = 0; stage < 3; ++stage) {
    EXPECT_EQ(state.stages[stage].constant_buffers[13].buffer, fake.objects.Handle(2 + 3 * stage));
    // A Direct3D 10 binding has no offset or length, so the range is reported as the whole buffer.
    EXPECT_EQ(state.stages[stage].constant_buffers[13].size, kNativeWholeSize);
    EXPECT_EQ(state.stages[stage].shader_resource_views[127], fake.objects.Handle(3 + 3 * stage));
    EXPECT_EQ(state.stages[stage].samplers[0], fake.objects.Handle(4 + 3 * stage));
  }
  EXPECT_TRUE(fake.objects.AllReleased());
}

// ---- Direct3D 11 --------------------------------------------------------------

// Objects: per stage (VS, HS, DS, GS, PS, CS) a constant buffer and a view,
// then 64 compute unordered access views.
struct FakeContext11 {
  ID3D11DeviceContext1 iface;
  // Stage s owns objects 2s (constant buffer) and 2s + 1 (view), which takes 0 to 11; unordered
  // access view i is object 12 + i, up to 75.
  Objects objects{6 * 2 + 64};
  // Starts at 1 for the reference the test itself holds, and must be back at 1 after each query;
  // device_refs works the same way.
  LONG context_refs = 1;
  bool answers_context1 = true;
  ID3D11Device device;
  ID3D11DeviceVtbl device_vtbl;
  LONG device_refs = 1;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
};

// The fakes reach their state through this pointer rather than by casting `self`, because the
// device methods receive the address of a member in the middle of the struct. The fixture sets it
// before each test.
FakeContext11* g_context11 = nullptr;

constexpr IID kIidContext1 = {0xbb2c6faa, 0xb5fb, 0x4082, {0x8e, 0x6b, 0x38, 0x8b, 0x8c, 0xfa, 0x90, 0xe1}};

template <int kStage>
void STDMETHODCALLTYPE Get11ConstantBuffers(ID3D11DeviceContext1*, UINT start, UINT count, ID3D11Buffer** out) {
  ASSERT_EQ(start, 0u);
  ASSERT_EQ(count, 14u);
  out[3] = g_context11->objects.Give<ID3D11Buffer>(2 * kStage);
}
template <int kStage>
void STDMETHODCALLTYPE Get11ConstantBuffers1(ID3D11DeviceContext1*, UINT, UINT count, ID3D11Buffer** out,
                                             UINT* first, UINT* constants) {
  ASSERT_EQ(count, 14u);
  out[3] = g_context11->objects.Give<ID3D11Buffer>(2 * kStage);
  // Offset and length are counted in constants of 16 bytes, not in bytes; the differing offset per
  // stage shows a mix-up between stages.
  first[3] = 2 * kStage;
  constants[3] = 4096;
}
template <int kStage>
void STDMETHODCALLTYPE Get11ShaderResources(ID3D11DeviceContext1*, UINT, UINT count, ID3D11ShaderResourceView** out) {
  ASSERT_EQ(count, 128u);
  out[64] = g_context11->objects.Give<ID3D11ShaderResourceView>(2 * kStage + 1);
}
// Checks only the count and binds nothing, so the sampler array stays as the query passed it.
template <int kStage>
void STDMETHODCALLTYPE Get11Samplers(ID3D11DeviceContext1*, UINT, UINT count, ID3D11SamplerState**) {
  ASSERT_EQ(count, 16u);
}

// One vtable serves both kinds of context, since ID3D11DeviceContext1 begins with the slots of the
// base interface. Both sets of constant buffer getters are filled, so calling the wrong set would
// not trap; the tests tell them apart by the offsets and sizes that come back.
ID3D11DeviceContext1Vtbl MakeContext11Vtbl() {
  ID3D11DeviceContext1Vtbl vtbl;
  FillWithTraps(vtbl);
  vtbl.QueryInterface = [](ID3D11DeviceContext1* self, REFIID iid, void** out) -> HRESULT {
    // Succeeds only for this one interface and only while the test allows it, and then adds a
    // reference that the query must release.
    if (g_context11->answers_context1 && std::memcmp(&iid, &kIidContext1, sizeof(IID)) == 0) {
      ++g_context11->context_refs;
      *out = self;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  };
  vtbl.Release = [](ID3D11DeviceContext1*) -> ULONG { return --g_context11->context_refs; };
  vtbl.RSGetViewports = [](ID3D11DeviceContext1*, UINT* count, D3D11_VIEWPORT* viewports) {
    if (viewports == nullptr) {
      *count = 2;
      return;
    }
    // Two viewports are reported but only the second is written, so the test looks at index 1
    // alone.
    viewports[1] = {1.5f, 2.5f, 3.5f, 4.5f, 0.1f, 0.9f};
  };
  vtbl.IAGetVertexBuffers = [](ID3D11DeviceContext1*, UINT, UINT count, ID3D11Buffer**, UINT*, UINT*) {
    ASSERT_EQ(count, 32u);
  };
  // Nothing is bound here: no buffer and an unknown format, for which the test expects an index
  // size of 0.
  vtbl.IAGetIndexBuffer = [](ID3D11DeviceContext1*, ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) {
    *buffer = nullptr;
    *format = DXGI_FORMAT_UNKNOWN;
    *offset = 0;
  };
  vtbl.VSGetConstantBuffers = &Get11ConstantBuffers<0>;
  vtbl.HSGetConstantBuffers = &Get11ConstantBuffers<1>;
  vtbl.DSGetConstantBuffers = &Get11ConstantBuffers<2>;
  vtbl.GSGetConstantBuffers = &Get11ConstantBuffers<3>;
  vtbl.PSGetConstantBuffers = &Get11ConstantBuffers<4>;
  vtbl.CSGetConstantBuffers = &Get11ConstantBuffers<5>;
  vtbl.VSGetConstantBuffers1 = &Get11ConstantBuffers1<0>;
  vtbl.HSGetConstantBuffers1 = &Get11ConstantBuffers1<1>;
  vtbl.DSGetConstantBuffers1 = &Get11ConstantBuffers1<2>;
  vtbl.GSGetConstantBuffers1 = &Get11ConstantBuffers1<3>;
  vtbl.PSGetConstantBuffers1 = &Get11ConstantBuffers1<4>;
  vtbl.CSGetConstantBuffers1 = &Get11ConstantBuffers1<5>;
  vtbl.VSGetShaderResources = &Get11ShaderResources<0>;
  vtbl.HSGetShaderResources = &Get11ShaderResources<1>;
  vtbl.DSGetShaderResources = &Get11ShaderResources<2>;
  vtbl.GSGetShaderResources = &Get11ShaderResources<3>;
  vtbl.PSGetShaderResources = &Get11ShaderResources<4>;
  vtbl.CSGetShaderResources = &Get11ShaderResources<5>;
  vtbl.VSGetSamplers = &Get11Samplers<0>;
  vtbl.HSGetSamplers = &Get11Samplers<1>;
  vtbl.DSGetSamplers = &Get11Samplers<2>;
  vtbl.GSGetSamplers = &Get11Samplers<3>;
  vtbl.PSGetSamplers = &Get11Samplers<4>;
  vtbl.CSGetSamplers = &Get11Samplers<5>;
  vtbl.GetDevice = [](ID3D11DeviceContext1*, ID3D11Device** device) {
    ++g_context11->device_refs;
    *device = &g_context11->device;
  };
  vtbl.CSGetUnorderedAccessViews = [](ID3D11DeviceContext1*, UINT start, UINT count,
                                      ID3D11UnorderedAccessView** views) {
    ASSERT_EQ(start, 0u);
    // Fills as many views as the query asks for, so the number requested decides how many handles
    // come back. The pool has 64 objects for them.
    for (UINT i = 0; i < count; ++i) views[i] = g_context11->objects.Give<ID3D11UnorderedAccessView>(12 + i);
  };
  return vtbl;
}

class WineStateNativeQuery11 : public WineStateNativeQuery {
 protected:
  void SetUp() override {
    // The base class clears the trap counter first; in TearDown its check comes last, after the
    // reference counts.
    WineStateNativeQuery::SetUp();
    g_context11 = &fake_;
    vtbl_ = MakeContext11Vtbl();
    fake_.iface.lpVtbl = &vtbl_;
    FillWithTraps(fake_.device_vtbl);
    // GetFeatureLevel and Release are the only device methods served; any other call on the device
    // is trapped.
    fake_.device_vtbl.GetFeatureLevel = [](ID3D11Device*) { return g_context11->level; };
    fake_.device_vtbl.Release = [](ID3D11Device*) -> ULONG { return --g_context11->device_refs; };
    fake_.device.lpVtbl = &fake_.device_vtbl;
  }
  void TearDown() override {
    EXPECT_TRUE(fake_.objects.AllReleased());
    EXPECT_EQ(fake_.context_refs, 1);
    EXPECT_EQ(fake_.device_refs, 1);
    WineStateNativeQuery::TearDown();
  }
  uint64_t Native() { return reinterpret_cast<uint64_t>(&fake_.iface); }

  FakeContext11 fake_{};
  ID3D11DeviceContext1Vtbl vtbl_;
};

TEST_F(WineStateNativeQuery11, RangesFromContext1AndComputeViewsByFeatureLevel) {
  D3D11NativeState state;
  ASSERT_TRUE(QueryD3D11State(Native(), &state));
  ASSERT_EQ(state.viewport_count, 2u);
  EXPECT_FLOAT_EQ(state.viewports[1].x, 1.5f);
  EXPECT_FLOAT_EQ(state.viewports[1].max_depth, 0.9f);
  EXPECT_EQ(state.index_buffer.buffer, 0u);
  EXPECT_EQ(state.index_buffer.index_size, 0u);
  EXPECT_EQ(state.constant_buffer_ranges, 1);
  for (int stage = 0; stage < 6; ++stage) {
    const NativeBufferRange& range = state.stages[stage].constant_buffers[3];
    EXPECT_EQ(range.buffer, fake_.objects.Handle(2 * stage));
    // The fake reports 2 * stage as the first constant, times 16 bytes: stage 5 starts at constant
    // 10, which is byte 160. The size is 4096 constants, 65536 bytes.
    EXPECT_EQ(range.offset, 32u * stage);
    EXPECT_EQ(range.size, 4096u * 16u);
    EXPECT_EQ(state.stages[stage].shader_resource_views[64], fake_.objects.Handle(2 * stage + 1));
  }
  // On feature level 11_1 the query asks for 64 compute views; on 10_1, in the next test, for just
  // one.
  EXPECT_EQ(state.compute_unordered_access_view_count, 64u);
  EXPECT_EQ(state.compute_unordered_access_views[63], fake_.objects.Handle(12 + 63));
}

TEST_F(WineStateNativeQuery11, WithoutContext1OnFeatureLevel10) {
  fake_.answers_context1 = false;
  fake_.level = D3D_FEATURE_LEVEL_10_1;
  D3D11NativeState state;
  ASSERT_TRUE(QueryD3D11State(Native(), &state));
  EXPECT_EQ(state.constant_buffer_ranges, 0);
  EXPECT_EQ(state.stages[5].constant_buffers[3].buffer, fake_.objects.Handle(10));
  // Without the newer interface no range can be read, so the offset is 0 and the size stands for
  // the whole buffer, although the same buffer is bound.
  EXPECT_EQ(state.stages[5].constant_buffers[3].offset, 0u);
  EXPECT_EQ(state.stages[5].constant_buffers[3].size, kNativeWholeSize);
  EXPECT_EQ(state.compute_unordered_access_view_count, 1u);
  EXPECT_EQ(state.compute_unordered_access_views[0], fake_.objects.Handle(12));
  // A null context must be turned down with false; the reference and trap checks in TearDown cover
  // this call too.
  EXPECT_FALSE(QueryD3D11State(0, &state));
}

}  // namespace
}  // namespace vantor::platform
