// Native backend of the DXGI output query: the Windows steps, taken through
// the COM-shaped interfaces of platform/dxgi.hpp.
#include "platform/dxgi.hpp"

namespace vantor::platform {

// Goes from swap chain to output to description, releasing each interface once the next step has
// been asked for, so early returns leave no reference behind. A zero handle gives no_swapchain4,
// the same answer as a refused query.
OutputDescStatus GetDxgiOutputDesc1(uint64_t native_swapchain, OutputDesc1* out) {
  auto* native = reinterpret_cast<dxgi::Unknown*>(static_cast<uintptr_t>(native_swapchain));
  if (native == nullptr) return OutputDescStatus::no_swapchain4;

  void* queried = nullptr;
  if (native->QueryInterface(dxgi::kIidSwapChain4, &queried) < 0 || queried == nullptr) {
    return OutputDescStatus::no_swapchain4;
  }
  auto* swapchain = static_cast<dxgi::SwapChain4*>(queried);

  dxgi::Unknown* output = nullptr;
  const dxgi::HResult got_output = swapchain->GetContainingOutput(&output);
  swapchain->Release();
  if (got_output < 0 || output == nullptr) return OutputDescStatus::no_containing_output;

  // Still holds the swap chain pointer here; clearing it keeps the null test below meaningful for
  // the second query.
  queried = nullptr;
  const dxgi::HResult got_output6 = output->QueryInterface(dxgi::kIidOutput6, &queried);
  output->Release();
  if (got_output6 < 0 || queried == nullptr) return OutputDescStatus::no_output6;
  auto* output6 = static_cast<dxgi::Output6*>(queried);

  OutputDesc1 desc;
  const dxgi::HResult got_desc = output6->GetDesc1(&desc);
  output6->Release();
  if (got_desc < 0) return OutputDescStatus::no_output_desc;
  // Written only on success, so a failure leaves the caller's struct as it was.
  if (out != nullptr) *out = desc;
  return OutputDescStatus::ok;
}

}  // namespace vantor::platform
