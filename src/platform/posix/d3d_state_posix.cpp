// Native backend of the Direct3D state queries: the native object is one of
// the stand-in interfaces of d3d_state.hpp.
#include "platform/d3d_state.hpp"
#include "platform/d3d_state_collect.hpp"

namespace vantor::platform {

bool QueryD3D9State(uint64_t native_device, D3D9NativeState* out) {
  if (native_device == 0 || out == nullptr) return false;
  d3d_collect::CollectD3D9(*reinterpret_cast<d3d::Device9*>(native_device), *out);
  return true;
}

bool QueryD3D10State(uint64_t native_device, D3D10NativeState* out) {
  if (native_device == 0 || out == nullptr) return false;
  d3d_collect::CollectD3D10(*reinterpret_cast<d3d::Device10*>(native_device), *out);
  return true;
}

bool QueryD3D11State(uint64_t native_context, D3D11NativeState* out) {
  if (native_context == 0 || out == nullptr) return false;
  d3d_collect::CollectD3D11(*reinterpret_cast<d3d::Context11*>(native_context), *out);
  return true;
}

}  // namespace vantor::platform
