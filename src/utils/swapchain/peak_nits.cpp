// The display's peak brightness through DXGI.
#include "binding/log.hpp"
#include "platform/dxgi.hpp"
#include "utils/swapchain/swapchain.hpp"

namespace vantor::utils::swapchain {

namespace log = binding::log;

namespace {

constexpr const char* kQueryWhere = "GetDirectXOutputDesc1";

// GetPeakNits tests this before it passes the native handle on, because the handle of another API
// is not a DXGI swap chain.
bool ServedByDxgi(host::device_api api) {
  return api == host::device_api::d3d10 || api == host::device_api::d3d11 || api == host::device_api::d3d12;
}

}  // namespace

PeakNits GetPeakNits(const host::Swapchain* swapchain) {
  if (swapchain == nullptr) return {};
  const host::Device* device = swapchain->get_device();
  if (device == nullptr || !ServedByDxgi(device->get_api())) return {};

  // Filled by the call below and read only after the switch, where each failure status has already
  // returned.
  platform::OutputDesc1 desc;
  switch (platform::GetDxgiOutputDesc1(swapchain->get_native(), &desc)) {
    case platform::OutputDescStatus::ok:
      break;
    case platform::OutputDescStatus::no_swapchain4:
      log::Error(kQueryWhere, "Failed to get native swap chain");
      return {};
    case platform::OutputDescStatus::no_containing_output:
      log::Error(kQueryWhere, "Failed to get containing output");
      return {};
    case platform::OutputDescStatus::no_output6:
      log::Error(kQueryWhere, "Failed to query output6");
      return {};
    case platform::OutputDescStatus::no_output_desc:
      log::Error(kQueryWhere, "Failed to get output desc");
      return {};
  }

  // HDR10 (PQ curve, BT.2020 primaries) or linear scRGB. A display reporting 1000 nits gives
  // {1000, true} in either of them, but {0, false} in an SDR space.
  if (desc.color_space == platform::kDxgiColorSpaceRgbFullG2084NoneP2020 ||
      desc.color_space == platform::kDxgiColorSpaceRgbFullG10NoneP709) {
    return {desc.max_luminance, true};
  }
  // The luminance goes to the debug log only, so a caller has to test valid before it uses nits.
  log::Debug("GetPeakNits", "Not HDR Color Space: ", desc.color_space, ", Peak Nits: ", desc.max_luminance);
  return {};
}

}  // namespace vantor::utils::swapchain
