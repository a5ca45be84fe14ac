#pragma once
// A small Vulkan compute bench: one device (Mesa's lavapipe on a machine
// without a GPU), images, buffers and samplers with host upload and read-back,
// and dispatches of SPIR-V programs with explicit (set, binding) resources.
// Used by the preview renderer and by the GPU tests.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantor::preview {

struct ResourceId {
  uint32_t index = UINT32_MAX;
};

enum class ImageDim { k2D, k3D };
enum class Filter { kNearest, kLinear };
enum class BufferKind { kUniform, kStorage, kUniformTexelUint4 };
enum class BindingKind { kUniformBuffer, kStorageBuffer, kUniformTexelBuffer, kSampler, kSampledImage, kStorageImage };

struct Binding {
  uint32_t set = 0;
  uint32_t binding = 0;
  BindingKind kind = BindingKind::kUniformBuffer;
  ResourceId resource;
};

class GpuContext {
 public:
  // Opens the first Vulkan device with a compute queue. Returns null and sets
  // `error` when there is none (the message names the package that provides one).
  static std::unique_ptr<GpuContext> Create(std::string& error);
  ~GpuContext();
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;

  std::string DeviceName() const;

  // RGBA 32-bit float images, usable as sampled and storage images. `texels`
  // holds width*height*depth*4 floats (or is empty: zero-filled).
  ResourceId CreateImage(ImageDim dim, uint32_t width, uint32_t height, uint32_t depth,
                         std::span<const float> texels = {});
  void WriteImage(ResourceId image, std::span<const float> texels);
  std::vector<float> ReadImage(ResourceId image);

  ResourceId CreateBuffer(BufferKind kind, std::span<const std::byte> data);
  template <class T>
  ResourceId CreateBuffer(BufferKind kind, std::span<const T> values) {
    return CreateBuffer(kind, std::as_bytes(values));
  }
  void WriteBuffer(ResourceId buffer, std::span<const std::byte> data);
  std::vector<std::byte> ReadBuffer(ResourceId buffer);

  // Clamp-to-edge addressing in every direction.
  ResourceId CreateSampler(Filter filter);

  // Runs `spirv` (entry point "main") with `groups` thread groups and waits.
  void Dispatch(std::span<const uint32_t> spirv, std::span<const Binding> bindings, uint32_t groups_x,
                uint32_t groups_y, uint32_t groups_z);

  // One program with its resources, for TimeDispatches.
  struct TimedDispatch {
    std::span<const uint32_t> spirv;
    std::vector<Binding> bindings;
    uint32_t groups_x = 1, groups_y = 1, groups_z = 1;
  };
  // Runs `warmup` untimed rounds, then `rounds` timed rounds, of every
  // dispatch in turn, each in a submission of its own with a GPU timestamp
  // query before and after it (full barriers around). Gives, per dispatch and
  // round, the GPU time between the two timestamps and the CPU time the whole
  // process spent meanwhile (on a CPU device such as lavapipe that is the
  // work itself, and it holds still when other processes load the machine).
  // Throws when the queue has no timestamps.
  struct Timings {
    std::vector<std::vector<double>> gpu_ns, cpu_ns;  // [dispatch][round]
  };
  Timings TimeDispatches(std::span<const TimedDispatch> dispatches, uint32_t warmup, uint32_t rounds);

 private:
  struct Impl;
  struct Prepared;
  Prepared Prepare(std::span<const uint32_t> spirv, std::span<const Binding> bindings);
  explicit GpuContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::preview
