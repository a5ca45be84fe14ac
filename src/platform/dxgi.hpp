#pragma once
// DXGI queries about the display that shows a swap chain. On Windows the native
// swap chain is a real IDXGISwapChain; the native backend reaches the same
// steps through COM-shaped interfaces of our own (below), which tests implement.
#include <cstdint>

namespace vantor::platform {

// The fields of DXGI_OUTPUT_DESC1 that the add-on reads.
struct OutputDesc1 {
  uint32_t bits_per_color = 0;
  uint32_t color_space = 0;  // DXGI_COLOR_SPACE_TYPE
  float min_luminance = 0.0f;
  float max_luminance = 0.0f;
  float max_full_frame_luminance = 0.0f;
};

// DXGI colour spaces the add-on tells apart.
inline constexpr uint32_t kDxgiColorSpaceRgbFullG22NoneP709 = 0;   // sRGB
inline constexpr uint32_t kDxgiColorSpaceRgbFullG10NoneP709 = 1;   // scRGB
inline constexpr uint32_t kDxgiColorSpaceRgbFullG2084NoneP2020 = 12;  // HDR10

// The step at which the query stopped.
enum class OutputDescStatus {
  ok,
  no_swapchain4,         // the native swap chain does not answer IDXGISwapChain4
  no_containing_output,  // IDXGISwapChain::GetContainingOutput failed
  no_output6,            // the output does not answer IDXGIOutput6
  no_output_desc,        // IDXGIOutput6::GetDesc1 failed
};

// Queries IDXGISwapChain4 from `native_swapchain` (an IDXGISwapChain*, 0 counts
// as failure), takes its containing output, queries IDXGIOutput6 from it and
// reads GetDesc1 into `out`. Every interface taken is released again.
OutputDescStatus GetDxgiOutputDesc1(uint64_t native_swapchain, OutputDesc1* out);

#if !defined(_WIN32)
// The COM shape the native backend queries: the same calls, in the same order,
// with the same reference counting as on Windows.
namespace dxgi {

using HResult = int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kNotFound = static_cast<HResult>(0x887A0002);  // DXGI_ERROR_NOT_FOUND

struct Iid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  friend constexpr bool operator==(const Iid&, const Iid&) noexcept = default;
};
inline constexpr Iid kIidSwapChain4 = {0x3d585d5a, 0xbd4a, 0x489e, {0xb1, 0xf4, 0x3d, 0xbc, 0xb6, 0x45, 0x2f, 0xfb}};
inline constexpr Iid kIidOutput6 = {0x068346e8, 0xaaec, 0x4b84, {0xad, 0xd7, 0x13, 0x7f, 0x51, 0x3f, 0x77, 0xa1}};

class Unknown {
 public:
  // On success stores an interface with one more reference in `object`.
  virtual HResult QueryInterface(const Iid& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~Unknown() = default;
};

class SwapChain4 : public Unknown {
 public:
  // On success stores the output (an Unknown) with one reference for the caller.
  virtual HResult GetContainingOutput(Unknown** output) = 0;

 protected:
  ~SwapChain4() = default;
};

class Output6 : public Unknown {
 public:
  virtual HResult GetDesc1(OutputDesc1* desc) = 0;

 protected:
  ~Output6() = default;
};

}  // namespace dxgi
#endif

}  // namespace vantor::platform
