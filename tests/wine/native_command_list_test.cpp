// The one native D3D12 call of the draw-time path, through the real C++
// interface of mingw's <d3d12.h>: a fake graphics command list implements
// every method; only SetGraphicsRootUnorderedAccessView records its
// arguments, every other method counts as an unexpected call, so a call that
// lands in the wrong vtable slot shows.
#include <windows.h>
#include <d3d12.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "mods/shader/native_command_list.hpp"

namespace {

// Stands in for a D3D12 command list without a device: the test passes its address to the code
// under test as a plain integer, that code calls back through the vtable, and the public counters
// tell which slot was hit. The base interface fixes the order of the slots, so the order of the
// overrides here does not matter. Each pure virtual method needs a body, or the class stays
// abstract and the test's local variable does not compile. One method stores its arguments and the
// others raise a shared counter, so a correct run leaves that counter at zero.
class FakeGraphicsCommandList final : public ID3D12GraphicsCommandList {
 public:
  // Counts up over the object's whole life and is not reset between the calls of a test, so a
  // later check has to include the earlier calls.
  int root_view_calls = 0;
  // Holds the index of the latest recorded call. Zero is also the value before any call, so a test
  // should pass a nonzero index to tell the two apart.
  UINT root_index = 0;
  D3D12_GPU_VIRTUAL_ADDRESS address = 0;
  // Shared by all the unexpected methods: it tells that a wrong slot was called, not which one.
  int other_calls = 0;

  // The cast to the interface comes before the cast to an integer, so the number is the address at
  // which a caller finds the interface's vtable pointer. It carries no reference: the list must
  // outlive each use of the number.
  uint64_t Native() { return reinterpret_cast<uintptr_t>(static_cast<ID3D12GraphicsCommandList*>(this)); }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    ++other_calls;
    // COM requires the out pointer to be null when the interface is refused. Every request is
    // refused, so a caller asking for a newer command list interface gets E_NOINTERFACE.
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  // No reference count is kept, and Release deletes nothing, since the test holds the list as a
  // local variable. The type is spelled out because a bare 1 would make Other return an int.
  ULONG STDMETHODCALLTYPE AddRef() override { return Other<ULONG>(1); }
  ULONG STDMETHODCALLTYPE Release() override { return Other<ULONG>(1); }
  // ID3D12Object
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return Other(E_NOTIMPL); }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return Other(E_NOTIMPL); }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return Other(E_NOTIMPL); }
  HRESULT STDMETHODCALLTYPE SetName(const WCHAR*) override { return Other(E_NOTIMPL); }
  // ID3D12DeviceChild
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void**) override { return Other(E_NOTIMPL); }
  // ID3D12CommandList
  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return Other(D3D12_COMMAND_LIST_TYPE_DIRECT); }
  // ID3D12GraphicsCommandList
  HRESULT STDMETHODCALLTYPE Close() override { return Other(E_NOTIMPL); }
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator*, ID3D12PipelineState*) override { return Other(E_NOTIMPL); }
  HRESULT STDMETHODCALLTYPE ClearState(ID3D12PipelineState*) override { return Other(E_NOTIMPL); }
  // Methods without a result raise the counter directly, as Other needs a value to hand back.
  void STDMETHODCALLTYPE DrawInstanced(UINT, UINT, UINT, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT, UINT, UINT, INT, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE Dispatch(UINT, UINT, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource*, UINT64, ID3D12Resource*, UINT64, UINT64) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION*, UINT, UINT, UINT,
                                           const D3D12_TEXTURE_COPY_LOCATION*, const D3D12_BOX*) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE CopyResource(ID3D12Resource*, ID3D12Resource*) override { ++other_calls; }
  void STDMETHODCALLTYPE CopyTiles(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*,
                                   const D3D12_TILE_REGION_SIZE*, ID3D12Resource*, UINT64,
                                   D3D12_TILE_COPY_FLAGS) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource*, UINT, ID3D12Resource*, UINT, DXGI_FORMAT) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY) override { ++other_calls; }
  void STDMETHODCALLTYPE RSSetViewports(UINT, const D3D12_VIEWPORT*) override { ++other_calls; }
  void STDMETHODCALLTYPE RSSetScissorRects(UINT, const D3D12_RECT*) override { ++other_calls; }
  // An array parameter is a pointer to the compiler, so FLOAT[4] here matches the interface's
  // declaration and override accepts it.
  void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT[4]) override { ++other_calls; }
  void STDMETHODCALLTYPE OMSetStencilRef(UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState*) override { ++other_calls; }
  void STDMETHODCALLTYPE ResourceBarrier(UINT, const D3D12_RESOURCE_BARRIER*) override { ++other_calls; }
  void STDMETHODCALLTYPE ExecuteBundle(ID3D12GraphicsCommandList*) override { ++other_calls; }
  void STDMETHODCALLTYPE SetDescriptorHeaps(UINT, ID3D12DescriptorHeap* const*) override { ++other_calls; }
  // On a real list, changing the root signature makes the root arguments set before it stale, so a
  // stray call to this or the graphics variant would matter even if the view were then set
  // correctly.
  void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature*) override { ++other_calls; }
  void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature*) override { ++other_calls; }
  void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT, D3D12_GPU_DESCRIPTOR_HANDLE) override { ++other_calls; }
  void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT, D3D12_GPU_DESCRIPTOR_HANDLE) override { ++other_calls; }
  void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT, UINT, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT, UINT, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT, UINT, const void*, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT, UINT, const void*, UINT) override { ++other_calls; }
  // The six root view setters, from here to the recording one, take the same parameter types. A
  // call to the wrong one would run without a crash and with plausible arguments, so the counters
  // are what tells them apart.
  void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override { ++other_calls; }
  void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override { ++other_calls; }
  void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override { ++other_calls; }
  void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override {
    ++other_calls;
  }
  // The slot just before the recorded one: being off by one slot, or taking compute for graphics,
  // ends here and leaves root_view_calls at 0 and other_calls at 1.
  void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT, D3D12_GPU_VIRTUAL_ADDRESS) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS gpu) override {
    // Arguments are stored as they arrive, with no range check, and a further call overwrites them
    // while the count keeps growing.
    ++root_view_calls;
    root_index = index;
    address = gpu;
  }
  void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW*) override { ++other_calls; }
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT, UINT, const D3D12_VERTEX_BUFFER_VIEW*) override { ++other_calls; }
  void STDMETHODCALLTYPE SOSetTargets(UINT, UINT, const D3D12_STREAM_OUTPUT_BUFFER_VIEW*) override { ++other_calls; }
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT, const D3D12_CPU_DESCRIPTOR_HANDLE*, WINBOOL,
                                            const D3D12_CPU_DESCRIPTOR_HANDLE*) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_CLEAR_FLAGS, FLOAT, UINT8, UINT,
                                               const D3D12_RECT*) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE, const FLOAT[4], UINT,
                                               const D3D12_RECT*) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                                      ID3D12Resource*, const UINT[4], UINT,
                                                      const D3D12_RECT*) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                                       ID3D12Resource*, const float[4], UINT,
                                                       const D3D12_RECT*) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE DiscardResource(ID3D12Resource*, const D3D12_DISCARD_REGION*) override { ++other_calls; }
  void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap*, D3D12_QUERY_TYPE, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap*, D3D12_QUERY_TYPE, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap*, D3D12_QUERY_TYPE, UINT, UINT, ID3D12Resource*,
                                          UINT64) override {
    ++other_calls;
  }
  void STDMETHODCALLTYPE SetPredication(ID3D12Resource*, UINT64, D3D12_PREDICATION_OP) override { ++other_calls; }
  void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override { ++other_calls; }
  void STDMETHODCALLTYPE EndEvent() override { ++other_calls; }
  void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature*, UINT, ID3D12Resource*, UINT64, ID3D12Resource*,
                                         UINT64) override {
    ++other_calls;
  }

 private:
  // Deduces the return type from its argument: Other(E_NOTIMPL) on a fresh list raises other_calls
  // from 0 to 1 and returns E_NOTIMPL as an HRESULT.
  template <class T>
  T Other(T value) {
    ++other_calls;
    return value;
  }
};

// The address is wider than 32 bits so that a narrowing on the way shows.
TEST(WineNativeCommandList, RootViewReachesTheGraphicsListAndZeroDoesNothing) {
  FakeGraphicsCommandList list;
  // Cut to 32 bits this would arrive as 0x56789a00, which the address check below would reject.
  constexpr uint64_t kAddress = 0x0000123456789a00ull;
  vantor::mods::shader::SetGraphicsRootUnorderedAccessView(list.Native(), 7, kAddress);
  EXPECT_EQ(list.root_view_calls, 1);
  EXPECT_EQ(list.root_index, 7u);
  EXPECT_EQ(list.address, kAddress);
  // QueryInterface, AddRef and Release count too, so zero means the helper made the one root view
  // call and nothing else on this list.
  EXPECT_EQ(list.other_calls, 0);

  // No list: the call returns at once (a call through a null object would
  // fault and end the process) and the other list sees nothing.
  vantor::mods::shader::SetGraphicsRootUnorderedAccessView(0, 3, kAddress);
  // Still 1 from the first call. The second call passes index 3 instead of 7, so had it reached
  // this list, root_index would have changed as well.
  EXPECT_EQ(list.root_view_calls, 1);
  EXPECT_EQ(list.root_index, 7u);
  EXPECT_EQ(list.other_calls, 0);
}

}  // namespace
