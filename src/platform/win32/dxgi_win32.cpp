// Windows backend of the DXGI output query.
#include <windows.h>
#include <dxgi1_6.h>

#include "platform/dxgi.hpp"

namespace vantor::platform {

// Goes from the swapchain to the output that contains it, then to that output's IDXGIOutput6. The
// status names the first step that failed, and `out` is written only when the result is ok.
OutputDescStatus GetDxgiOutputDesc1(uint64_t native_swapchain, OutputDesc1* out) {
  auto* native = reinterpret_cast<IUnknown*>(static_cast<uintptr_t>(native_swapchain));
  if (native == nullptr) return OutputDescStatus::no_swapchain4;

  IDXGISwapChain4* swapchain = nullptr;
  if (FAILED(native->QueryInterface(__uuidof(IDXGISwapChain4), reinterpret_cast<void**>(&swapchain))) ||
      swapchain == nullptr) {
    return OutputDescStatus::no_swapchain4;
  }

  IDXGIOutput* output = nullptr;
  const HRESULT got_output = swapchain->GetContainingOutput(&output);
  // Released before the result is checked, so the failure return below needs no cleanup; the
  // output and output6 steps follow the same order.
  swapchain->Release();
  if (FAILED(got_output) || output == nullptr) return OutputDescStatus::no_containing_output;

  IDXGIOutput6* output6 = nullptr;
  const HRESULT got_output6 = output->QueryInterface(__uuidof(IDXGIOutput6), reinterpret_cast<void**>(&output6));
  output->Release();
  if (FAILED(got_output6) || output6 == nullptr) return OutputDescStatus::no_output6;

  DXGI_OUTPUT_DESC1 desc{};
  const HRESULT got_desc = output6->GetDesc1(&desc);
  output6->Release();
  if (FAILED(got_desc)) return OutputDescStatus::no_output_desc;

  // A null `out` is allowed: the caller then learns only whether the query works.
  if (out != nullptr) {
    out->bits_per_color = desc.BitsPerColor;
    out->color_space = static_cast<uint32_t>(desc.ColorSpace);
    out->min_luminance = desc.MinLuminance;
    out->max_luminance = desc.MaxLuminance;
    out->max_full_frame_luminance = desc.MaxFullFrameLuminance;
  }
  return OutputDescStatus::ok;
}

// color_space leaves here as a plain number, so these constants must equal the SDK's values; a
// mismatch stops the build.
static_assert(kDxgiColorSpaceRgbFullG22NoneP709 == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
static_assert(kDxgiColorSpaceRgbFullG10NoneP709 == DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709);
static_assert(kDxgiColorSpaceRgbFullG2084NoneP2020 == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020);

}  // namespace vantor::platform
