#pragma once
// DXGI objects of our own for the Wine tests, with vtables laid out by the SDK's
// C interface declarations (IDXGISwapChain4, IDXGIOutput6): a swap chain whose
// containing output reports a colour space and a peak. Slots a query must not
// use point to a stub that counts the call. Include with CINTERFACE defined
// before any Windows header.
#ifndef CINTERFACE
#error "define CINTERFACE before including Windows headers"
#endif
#include <windows.h>
#include <initguid.h>
#include <dxgi1_6.h>

#include <cstddef>
#include <cstdint>

namespace vantor::wine_tests {

inline int unexpected_calls = 0;
inline HRESULT STDMETHODCALLTYPE Unexpected() {
  ++unexpected_calls;
  return E_NOTIMPL;
}

template <class Vtbl>
void FillWithStubs(Vtbl& vtbl) {
  void** slots = reinterpret_cast<void**>(&vtbl);
  for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&Unexpected);
}

struct FakeOutput {
  IDXGIOutput6 com;  // first: the interface pointer is the object's address
  IDXGIOutput6Vtbl vtbl;
  LONG references = 1;
  bool refuse_output6 = false;
  bool fail_desc = false;
  DXGI_OUTPUT_DESC1 desc{};

  FakeOutput() {
    FillWithStubs(vtbl);
    vtbl.QueryInterface = [](IDXGIOutput6* self, REFIID iid, void** object) -> HRESULT {
      auto* output = reinterpret_cast<FakeOutput*>(self);
      *object = nullptr;
      if (output->refuse_output6 || !IsEqualGUID(iid, IID_IDXGIOutput6)) return E_NOINTERFACE;
      ++output->references;
      *object = self;
      return S_OK;
    };
    vtbl.AddRef = [](IDXGIOutput6* self) -> ULONG {
      return static_cast<ULONG>(++reinterpret_cast<FakeOutput*>(self)->references);
    };
    vtbl.Release = [](IDXGIOutput6* self) -> ULONG {
      return static_cast<ULONG>(--reinterpret_cast<FakeOutput*>(self)->references);
    };
    vtbl.GetDesc1 = [](IDXGIOutput6* self, DXGI_OUTPUT_DESC1* out) -> HRESULT {
      auto* output = reinterpret_cast<FakeOutput*>(self);
      if (output->fail_desc) return DXGI_ERROR_INVALID_CALL;
      *out = output->desc;
      return S_OK;
    };
    com.lpVtbl = &vtbl;
  }
};

struct FakeSwapChain {
  IDXGISwapChain4 com;
  IDXGISwapChain4Vtbl vtbl;
  LONG references = 1;
  bool refuse_swapchain4 = false;
  FakeOutput* output = nullptr;

  explicit FakeSwapChain(FakeOutput* containing) : output(containing) {
    FillWithStubs(vtbl);
    vtbl.QueryInterface = [](IDXGISwapChain4* self, REFIID iid, void** object) -> HRESULT {
      auto* chain = reinterpret_cast<FakeSwapChain*>(self);
      *object = nullptr;
      if (chain->refuse_swapchain4 || !IsEqualGUID(iid, IID_IDXGISwapChain4)) return E_NOINTERFACE;
      ++chain->references;
      *object = self;
      return S_OK;
    };
    vtbl.AddRef = [](IDXGISwapChain4* self) -> ULONG {
      return static_cast<ULONG>(++reinterpret_cast<FakeSwapChain*>(self)->references);
    };
    vtbl.Release = [](IDXGISwapChain4* self) -> ULONG {
      return static_cast<ULONG>(--reinterpret_cast<FakeSwapChain*>(self)->references);
    };
    vtbl.GetContainingOutput = [](IDXGISwapChain4* self, IDXGIOutput** out) -> HRESULT {
      auto* chain = reinterpret_cast<FakeSwapChain*>(self);
      *out = nullptr;
      if (chain->output == nullptr) return DXGI_ERROR_NOT_FOUND;
      ++chain->output->references;
      *out = reinterpret_cast<IDXGIOutput*>(&chain->output->com);
      return S_OK;
    };
    com.lpVtbl = &vtbl;
  }
  uint64_t Native() { return reinterpret_cast<uintptr_t>(&com); }
};

}  // namespace vantor::wine_tests
