/*
 * Runs compute shaders on a Vulkan device and moves float images and raw buffers between it and
 * the host. GpuContext::Create opens a device; the creation methods then store Vulkan handles in
 * Impl and return ids that index its resource list. A dispatch goes through Prepare, which finds
 * or builds the pipeline and writes descriptor sets, and then through Submit, which records,
 * submits and waits for the queue to go idle. Images stay in the GENERAL layout after creation, so
 * later commands need memory barriers but no layout changes. Resources and cached pipelines live
 * until the context is destroyed.
 */
#include "gpu_context.hpp"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <tuple>

namespace vantor::preview {
namespace {

// Anything but VK_SUCCESS throws, including Vulkan's positive status codes such as VK_INCOMPLETE.
void Check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) {
    throw std::runtime_error(std::string("Vulkan: ") + what + " failed (VkResult " + std::to_string(result) + ")");
  }
}

// Plain handles with no destructor, so copies refer to the same objects and one owner must call
// DestroyBuffer. The view exists only for texel buffers, and mapped stays valid from MakeBuffer
// until DestroyBuffer.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkBufferView view = VK_NULL_HANDLE;
  // The size asked for, which may be less than the memory allocated behind it.
  VkDeviceSize size = 0;
  void* mapped = nullptr;
};

// Also plain handles; ~Impl frees those stored in Impl::images.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  ImageDim dim = ImageDim::k2D;
  uint32_t width = 0, height = 0, depth = 0;
  // Four floats per texel; a 32^3 image has 131072. The first cast makes the whole product size_t.
  size_t FloatCount() const { return size_t(width) * height * depth * 4; }
};

enum class Kind { kImage, kBuffer, kSampler };

// What a ResourceId leads to: the kind selects one of the vectors in Impl, and index is the
// position in it.
struct Resource {
  Kind kind;
  uint32_t index;
};

}  // namespace

struct GpuContext::Impl {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  std::string device_name;

  // Entries are only appended, so an id stays valid as long as the context. The three vectors
  // below hold the objects themselves.
  std::vector<Resource> resources;
  std::vector<Image> images;
  std::vector<Buffer> buffers;
  std::vector<VkSampler> samplers;

  // Descriptor sets 0 and 1 both get a layout, even when a program binds nothing in one of them.
  struct Pipeline {
    VkDescriptorSetLayout set_layouts[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
  };
  // The key is the address of the SPIR-V words, not their content, plus set, binding and kind of
  // each binding in the order given. A program's words must therefore stay unchanged at one
  // address while the context lives. The same bindings in another order build a second pipeline.
  std::map<std::pair<const uint32_t*, std::vector<std::tuple<uint32_t, uint32_t, int>>>, Pipeline> pipelines;

  // Also runs when Create gives up half way, so it tests device and instance for null. Work must
  // be finished before anything is freed, and Vulkan requires child objects to go before the
  // device and the device before the instance.
  ~Impl() {
    if (device) {
      vkDeviceWaitIdle(device);
      for (auto& [key, p] : pipelines) {
        vkDestroyPipeline(device, p.pipeline, nullptr);
        vkDestroyPipelineLayout(device, p.layout, nullptr);
        for (VkDescriptorSetLayout l : p.set_layouts) vkDestroyDescriptorSetLayout(device, l, nullptr);
      }
      for (Image& i : images) {
        vkDestroyImageView(device, i.view, nullptr);
        vkDestroyImage(device, i.image, nullptr);
        vkFreeMemory(device, i.memory, nullptr);
      }
      for (Buffer& b : buffers) DestroyBuffer(b);
      for (VkSampler s : samplers) vkDestroySampler(device, s, nullptr);
      vkDestroyCommandPool(device, pool, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  // The view goes before its buffer, and the buffer before the memory bound to it. Resetting b
  // leaves null handles behind, so a second call on it does nothing.
  void DestroyBuffer(Buffer& b) {
    if (b.view) vkDestroyBufferView(device, b.view, nullptr);
    if (b.mapped) vkUnmapMemory(device, b.memory);
    vkDestroyBuffer(device, b.buffer, nullptr);
    vkFreeMemory(device, b.memory, nullptr);
    b = Buffer{};
  }

  // Returns the lowest memory type that is both allowed by type_bits and has every wanted flag.
  // With type_bits 0b110, type 0 is skipped; if type 1 lacks a wanted flag, the answer is 2.
  // Throws when none fits.
  uint32_t MemoryType(uint32_t type_bits, VkMemoryPropertyFlags wanted) const {
    for (uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
      if ((type_bits & (1u << i)) && (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
    }
    throw std::runtime_error("Vulkan: no suitable memory type");
  }

  // Memory is host visible and coherent, so the host can use the mapped pointer directly without
  // flush or invalidate calls. The size must not be zero, which Vulkan forbids.
  Buffer MakeBuffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    Buffer b;
    b.size = size;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    Check(vkCreateBuffer(device, &info, nullptr, &b.buffer), "vkCreateBuffer");
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, b.buffer, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver may need more than the requested size, for alignment, so its own figure is used.
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex =
        MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    Check(vkAllocateMemory(device, &alloc, nullptr, &b.memory), "vkAllocateMemory");
    Check(vkBindBufferMemory(device, b.buffer, b.memory, 0), "vkBindBufferMemory");
    Check(vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped), "vkMapMemory");
    return b;
  }

  // Records into a one-shot command buffer, submits and waits.
  template <class Record>
  void Submit(Record&& record) {
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd;
    Check(vkAllocateCommandBuffers(device, &alloc, &cmd), "vkAllocateCommandBuffers");
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    Check(vkBeginCommandBuffer(cmd, &begin), "vkBeginCommandBuffer");
    // Called once, before Submit returns, so callers can pass lambdas that capture locals by
    // reference.
    record(cmd);
    Check(vkEndCommandBuffer(cmd), "vkEndCommandBuffer");
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    Check(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), "vkQueueSubmit");
    // Waiting here is what lets callers destroy staging buffers and descriptor pools, or fetch
    // query results, as soon as Submit returns. It also means submissions never overlap.
    Check(vkQueueWaitIdle(queue), "vkQueueWaitIdle");
    vkFreeCommandBuffers(device, pool, 1, &cmd);
  }

  // Makes earlier writes on the queue visible to later reads and writes, whatever the stage or
  // resource. Placed around copies and dispatches, it replaces tracking of each resource's state,
  // at the price of no overlap between the commands on either side.
  static void FullBarrier(VkCommandBuffer cmd) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &barrier,
                         0, nullptr, 0, nullptr);
  }

  // Rejects both an id out of range and an id of another kind. The reference points into a vector,
  // so it must not be kept across a CreateImage call.
  Image& GetImage(ResourceId id) {
    if (id.index >= resources.size() || resources[id.index].kind != Kind::kImage) {
      throw std::logic_error("GpuContext: resource is not an image");
    }
    return images[resources[id.index].index];
  }
  // Same rule for the reference here: the next CreateBuffer may move it.
  Buffer& GetBuffer(ResourceId id) {
    if (id.index >= resources.size() || resources[id.index].kind != Kind::kBuffer) {
      throw std::logic_error("GpuContext: resource is not a buffer");
    }
    return buffers[resources[id.index].index];
  }
  VkSampler GetSampler(ResourceId id) {
    if (id.index >= resources.size() || resources[id.index].kind != Kind::kSampler) {
      throw std::logic_error("GpuContext: resource is not a sampler");
    }
    return samplers[resources[id.index].index];
  }

  // Call after the object has been pushed to its own vector. The id counts all kinds together:
  // after an image, a buffer and another image, the last has id 2 but sits at images[1].
  ResourceId Add(Kind kind, size_t index) {
    resources.push_back({kind, static_cast<uint32_t>(index)});
    return ResourceId{static_cast<uint32_t>(resources.size() - 1)};
  }

  // Copies the whole image in the direction to_image gives and returns when it is done. The
  // staging buffer must hold FloatCount() floats.
  void CopyImage(Image& image, Buffer& staging, bool to_image) {
    Submit([&](VkCommandBuffer cmd) {
      // The zeroed offset, row length and image height tell Vulkan that the buffer is tightly
      // packed: x runs fastest, then y, then z.
      VkBufferImageCopy region{};
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageExtent = {image.width, image.height, image.depth};
      // Lets the copy see what an earlier dispatch, clear or copy wrote; the barrier after the
      // copy does the same for the commands that follow.
      FullBarrier(cmd);
      if (to_image) {
        vkCmdCopyBufferToImage(cmd, staging.buffer, image.image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
      } else {
        vkCmdCopyImageToBuffer(cmd, image.image, VK_IMAGE_LAYOUT_GENERAL, staging.buffer, 1, &region);
      }
      FullBarrier(cmd);
    });
  }
};

GpuContext::GpuContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
GpuContext::~GpuContext() = default;

// Returns null with a message in error when there is no instance, no compute-capable device or no
// logical device. A failure to create the command pool throws instead. On each early return,
// impl's destructor cleans up what was opened so far.
std::unique_ptr<GpuContext> GpuContext::Create(std::string& error) {
  auto impl = std::make_unique<Impl>();
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "vantor";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  instance_info.pApplicationInfo = &app;
  const char* kNoDevice =
      "no Vulkan device found: install the Debian package mesa-vulkan-drivers (Mesa's CPU Vulkan device, lavapipe)";
  if (vkCreateInstance(&instance_info, nullptr, &impl->instance) != VK_SUCCESS) {
    // After a failed call the output handle can't be relied on, and ~Impl would destroy anything
    // that isn't null.
    impl->instance = VK_NULL_HANDLE;
    error = kNoDevice;
    return nullptr;
  }
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(impl->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count) vkEnumeratePhysicalDevices(impl->instance, &count, devices.data());
  for (VkPhysicalDevice candidate : devices) {
    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(candidate, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(candidate, &family_count, families.data());
    // Takes the first compute family of the first device that has one, in the driver's order, with
    // no preference between device types. The break leaves only this loop; the test after it ends
    // the search over devices.
    for (uint32_t f = 0; f < family_count; ++f) {
      if (families[f].queueFlags & VK_QUEUE_COMPUTE_BIT) {
        impl->physical = candidate;
        impl->queue_family = f;
        break;
      }
    }
    if (impl->physical) break;
  }
  if (!impl->physical) {
    error = kNoDevice;
    return nullptr;
  }
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(impl->physical, &properties);
  impl->device_name = properties.deviceName;
  vkGetPhysicalDeviceMemoryProperties(impl->physical, &impl->memory_properties);

  float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  queue_info.queueFamilyIndex = impl->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  // No extensions or optional features are requested, so shaders are limited to what a device
  // offers without them.
  VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  if (vkCreateDevice(impl->physical, &device_info, nullptr, &impl->device) != VK_SUCCESS) {
    // Reset for the same reason as the instance handle: ~Impl acts on any device that isn't null.
    impl->device = VK_NULL_HANDLE;
    error = std::string("cannot open the Vulkan device ") + impl->device_name;
    return nullptr;
  }
  vkGetDeviceQueue(impl->device, impl->queue_family, 0, &impl->queue);
  VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Command buffers from this pool can only go to queues of this family, the one the queue above
  // was taken from.
  pool_info.queueFamilyIndex = impl->queue_family;
  Check(vkCreateCommandPool(impl->device, &pool_info, nullptr, &impl->pool), "vkCreateCommandPool");
  return std::unique_ptr<GpuContext>(new GpuContext(std::move(impl)));
}

std::string GpuContext::DeviceName() const { return impl_->device_name; }

// Makes an RGBA image of 32-bit floats, moves it to the GENERAL layout and clears it to zero, then
// uploads texels if there are any. An empty span therefore means a black, fully transparent image.
// The depth argument counts only for 3-D images.
ResourceId GpuContext::CreateImage(ImageDim dim, uint32_t width, uint32_t height, uint32_t depth,
                                   std::span<const float> texels) {
  Impl& m = *impl_;
  Image image;
  image.dim = dim;
  image.width = width;
  image.height = height;
  // Vulkan requires depth 1 for a 2-D image, and FloatCount multiplies by this value.
  image.depth = dim == ImageDim::k3D ? depth : 1;
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = dim == ImageDim::k3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R32G32B32A32_SFLOAT;
  info.extent = {width, height, image.depth};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Every image gets all the uses, so one program's output can be bound as another's input and
  // read back. The transfer destination use also serves the clear below.
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
               VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  Check(vkCreateImage(m.device, &info, nullptr, &image.image), "vkCreateImage");
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(m.device, image.image, &req);
  VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  alloc.allocationSize = req.size;
  // Device-local memory may be out of the host's reach, which is why WriteImage and ReadImage go
  // through staging buffers.
  alloc.memoryTypeIndex = m.MemoryType(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  Check(vkAllocateMemory(m.device, &alloc, nullptr, &image.memory), "vkAllocateMemory");
  Check(vkBindImageMemory(m.device, image.image, image.memory, 0), "vkBindImageMemory");
  VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  view.image = image.image;
  view.viewType = dim == ImageDim::k3D ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D;
  view.format = info.format;
  // One mip level and one array layer. The slices of a 3-D image are depth, not layers, so this
  // covers them too.
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  Check(vkCreateImageView(m.device, &view, nullptr, &image.view), "vkCreateImageView");
  m.Submit([&](VkCommandBuffer cmd) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // Leaving UNDEFINED discards the old contents, which is fine for a new image. GENERAL permits
    // sampling, storage access, copies and clears, and must match the layout named in CopyImage
    // and in Prepare's image descriptors.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image.image;
    barrier.subresourceRange = view.subresourceRange;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &barrier);
    VkClearColorValue zero{};
    // No barrier follows the clear in this submission; the ones that open CopyImage and Dispatch
    // cover it.
    vkCmdClearColorImage(cmd, image.image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &view.subresourceRange);
  });
  m.images.push_back(image);
  ResourceId id = m.Add(Kind::kImage, m.images.size() - 1);
  // WriteImage looks the image up by id, so it has to come after Add.
  if (!texels.empty()) WriteImage(id, texels);
  return id;
}

// Replaces the whole image; partial updates are refused. A 32^3 table takes 131072 floats, or
// 524288 bytes. The staging buffer is never added to Impl::buffers, so it is destroyed here, after
// CopyImage has waited for the device.
void GpuContext::WriteImage(ResourceId id, std::span<const float> texels) {
  Image& image = impl_->GetImage(id);
  if (texels.size() != image.FloatCount()) throw std::logic_error("GpuContext::WriteImage: wrong texel count");
  Buffer staging = impl_->MakeBuffer(texels.size_bytes(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
  std::memcpy(staging.mapped, texels.data(), texels.size_bytes());
  impl_->CopyImage(image, staging, true);
  impl_->DestroyBuffer(staging);
}

// The reverse of WriteImage, with the same packed x, y, z order. The memcpy must follow CopyImage,
// which returns once the device has filled the staging buffer.
std::vector<float> GpuContext::ReadImage(ResourceId id) {
  Image& image = impl_->GetImage(id);
  std::vector<float> texels(image.FloatCount());
  Buffer staging = impl_->MakeBuffer(texels.size() * sizeof(float), VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  impl_->CopyImage(image, staging, false);
  std::memcpy(texels.data(), staging.mapped, texels.size() * sizeof(float));
  impl_->DestroyBuffer(staging);
  return texels;
}

// Creates a host-mapped buffer, so the data is copied straight in with no staging.
ResourceId GpuContext::CreateBuffer(BufferKind kind, std::span<const std::byte> data) {
  Impl& m = *impl_;
  VkBufferUsageFlags usage = kind == BufferKind::kUniform   ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                             : kind == BufferKind::kStorage ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT
                                                            : VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
  // Uniform buffers are padded to whole 16-byte rows.
  VkDeviceSize size = (std::max<size_t>(data.size(), 16) + 15) / 16 * 16;
  // Every kind is rounded this way: 0 and 8 bytes give 16, 20 give 32, and 208 stay 208.
  Buffer b = m.MakeBuffer(size, usage);
  // Clears the padding too, so a shader reading past the data but inside the buffer gets zeros.
  std::memset(b.mapped, 0, size);
  std::memcpy(b.mapped, data.data(), data.size());
  // Texel buffers are read through a view that fixes the format: 16 bytes per texel, so eight
  // 32-bit words make two texels. Prepare refuses a texel binding whose buffer has no such view.
  if (kind == BufferKind::kUniformTexelUint4) {
    VkBufferViewCreateInfo view{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
    view.buffer = b.buffer;
    view.format = VK_FORMAT_R32G32B32A32_UINT;
    view.range = VK_WHOLE_SIZE;
    Check(vkCreateBufferView(m.device, &view, nullptr, &b.view), "vkCreateBufferView");
  }
  m.buffers.push_back(b);
  return m.Add(Kind::kBuffer, m.buffers.size() - 1);
}

// Overwrites from the start; bytes beyond data keep their old values. The limit is the rounded
// size, so a buffer made from 20 bytes accepts up to 32. Writing to mapped memory is possible at
// this point because each earlier submission has been waited for.
void GpuContext::WriteBuffer(ResourceId id, std::span<const std::byte> data) {
  Buffer& b = impl_->GetBuffer(id);
  if (data.size() > b.size) throw std::logic_error("GpuContext::WriteBuffer: data larger than the buffer");
  std::memcpy(b.mapped, data.data(), data.size());
}

// Returns the rounded size, so a buffer made from 8 bytes gives back 16, the rest being padding.
std::vector<std::byte> GpuContext::ReadBuffer(ResourceId id) {
  Buffer& b = impl_->GetBuffer(id);
  std::vector<std::byte> data(b.size);
  std::memcpy(data.data(), b.mapped, b.size);
  return data;
}

// The filter applies to both magnification and minification. Coordinates outside the image take
// the nearest edge texel, and level of detail is held at 0 because the images have a single mip
// level.
ResourceId GpuContext::CreateSampler(Filter filter) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = info.minFilter = filter == Filter::kLinear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.maxLod = 0.0f;
  VkSampler sampler;
  Check(vkCreateSampler(impl_->device, &info, nullptr, &sampler), "vkCreateSampler");
  impl_->samplers.push_back(sampler);
  return impl_->Add(Kind::kSampler, impl_->samplers.size() - 1);
}

namespace {

// Used for the set layout, the pool sizes and the descriptor writes alike, since Vulkan needs the
// type to agree in all three. A new BindingKind needs a case here and one in Prepare.
VkDescriptorType DescriptorType(BindingKind kind) {
  switch (kind) {
    case BindingKind::kUniformBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::kStorageBuffer: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::kUniformTexelBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case BindingKind::kSampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingKind::kSampledImage: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::kStorageImage: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  }
  return VK_DESCRIPTOR_TYPE_MAX_ENUM;
}

}  // namespace

// A pipeline with its descriptor sets written, ready to record; the pool is
// destroyed by the caller once the work has run.
struct GpuContext::Prepared {
  // Pipeline and layout are borrowed from the cache in Impl and must not be destroyed through this
  // struct.
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  // Allocated from pool and freed along with it.
  VkDescriptorSet sets[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};

  // Adds no barriers; the caller puts them around this call, which lets TimeDispatches place its
  // timestamps between them.
  void Record(VkCommandBuffer cmd, uint32_t groups_x, uint32_t groups_y, uint32_t groups_z) const {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 2, sets, 0, nullptr);
    vkCmdDispatch(cmd, groups_x, groups_y, groups_z);
  }
};

// Works in two stages: the pipeline comes from the cache or is built, then a fresh descriptor pool
// and sets are filled for this call. The resources are not part of the cache key, so one pipeline
// serves different images and buffers bound in the same way.
GpuContext::Prepared GpuContext::Prepare(std::span<const uint32_t> spirv, std::span<const Binding> bindings) {
  Impl& m = *impl_;
  for (const Binding& b : bindings) {
    // Checked first because b.set later indexes the two-element array of sets.
    if (b.set > 1) throw std::logic_error("GpuContext::Dispatch: only descriptor sets 0 and 1 are used");
  }

  std::vector<std::tuple<uint32_t, uint32_t, int>> signature;
  for (const Binding& b : bindings) signature.emplace_back(b.set, b.binding, static_cast<int>(b.kind));
  auto key = std::make_pair(spirv.data(), signature);
  auto found = m.pipelines.find(key);
  if (found == m.pipelines.end()) {
    Impl::Pipeline p;
    // A set without bindings still gets an empty layout, so the pipeline layout and Record can
    // count on two sets.
    for (uint32_t set = 0; set < 2; ++set) {
      std::vector<VkDescriptorSetLayoutBinding> layout_bindings;
      for (const Binding& b : bindings) {
        if (b.set != set) continue;
        VkDescriptorSetLayoutBinding lb{};
        lb.binding = b.binding;
        lb.descriptorType = DescriptorType(b.kind);
        lb.descriptorCount = 1;
        lb.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        layout_bindings.push_back(lb);
      }
      VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      info.bindingCount = static_cast<uint32_t>(layout_bindings.size());
      info.pBindings = layout_bindings.data();
      Check(vkCreateDescriptorSetLayout(m.device, &info, nullptr, &p.set_layouts[set]), "vkCreateDescriptorSetLayout");
    }
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout_info.setLayoutCount = 2;
    layout_info.pSetLayouts = p.set_layouts;
    Check(vkCreatePipelineLayout(m.device, &layout_info, nullptr, &p.layout), "vkCreatePipelineLayout");
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module_info.codeSize = spirv.size_bytes();
    module_info.pCode = spirv.data();
    VkShaderModule module;
    Check(vkCreateShaderModule(m.device, &module_info, nullptr, &module), "vkCreateShaderModule");
    VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipeline_info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline_info.stage.module = module;
    // The entry point of each SPIR-V module must have this name.
    pipeline_info.stage.pName = "main";
    pipeline_info.layout = p.layout;
    VkResult created = vkCreateComputePipelines(m.device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &p.pipeline);
    // The module is needed only while the pipeline is created. Destroying it before the check
    // releases it on failure as well.
    vkDestroyShaderModule(m.device, module, nullptr);
    Check(created, "vkCreateComputePipelines");
    // Reached only after success, so a failed build leaves no entry in the cache.
    found = m.pipelines.emplace(key, p).first;
  }
  const Impl::Pipeline& p = found->second;
  Prepared prepared;
  prepared.pipeline = p.pipeline;
  prepared.layout = p.layout;

  std::vector<VkDescriptorPoolSize> sizes;
  // One entry per binding; Vulkan adds up entries of the same type, so repeated types need no
  // merging.
  for (const Binding& b : bindings) sizes.push_back({DescriptorType(b.kind), 1});
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = 2;
  pool_info.poolSizeCount = static_cast<uint32_t>(sizes.size());
  pool_info.pPoolSizes = sizes.data();
  Check(vkCreateDescriptorPool(m.device, &pool_info, nullptr, &prepared.pool), "vkCreateDescriptorPool");
  VkDescriptorSetAllocateInfo set_alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  set_alloc.descriptorPool = prepared.pool;
  set_alloc.descriptorSetCount = 2;
  set_alloc.pSetLayouts = p.set_layouts;
  Check(vkAllocateDescriptorSets(m.device, &set_alloc, prepared.sets), "vkAllocateDescriptorSets");

  // The writes keep pointers into these three vectors until vkUpdateDescriptorSets runs. They are
  // sized up front because growing them in the loop could move the elements. Each binding fills
  // entry i of just one of them.
  std::vector<VkDescriptorImageInfo> image_infos(bindings.size());
  std::vector<VkDescriptorBufferInfo> buffer_infos(bindings.size());
  std::vector<VkBufferView> texel_views(bindings.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (size_t i = 0; i < bindings.size(); ++i) {
    const Binding& b = bindings[i];
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = prepared.sets[b.set];
    w.dstBinding = b.binding;
    w.descriptorCount = 1;
    w.descriptorType = DescriptorType(b.kind);
    switch (b.kind) {
      case BindingKind::kUniformBuffer:
      case BindingKind::kStorageBuffer: {
        Buffer& buffer = m.GetBuffer(b.resource);
        buffer_infos[i] = {buffer.buffer, 0, VK_WHOLE_SIZE};
        w.pBufferInfo = &buffer_infos[i];
        break;
      }
      case BindingKind::kUniformTexelBuffer: {
        Buffer& buffer = m.GetBuffer(b.resource);
        // Only buffers created as kUniformTexelUint4 have a view.
        if (!buffer.view) throw std::logic_error("GpuContext::Dispatch: buffer has no texel view");
        texel_views[i] = buffer.view;
        w.pTexelBufferView = &texel_views[i];
        break;
      }
      case BindingKind::kSampler:
        // Samplers and images are separate descriptors here, so this one needs no view or layout.
        image_infos[i] = {m.GetSampler(b.resource), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        w.pImageInfo = &image_infos[i];
        break;
      case BindingKind::kSampledImage:
      case BindingKind::kStorageImage:
        image_infos[i] = {VK_NULL_HANDLE, m.GetImage(b.resource).view, VK_IMAGE_LAYOUT_GENERAL};
        w.pImageInfo = &image_infos[i];
        break;
    }
    writes.push_back(w);
  }
  vkUpdateDescriptorSets(m.device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
  return prepared;
}

// Runs one program to completion. Afterwards its outputs can be fetched with ReadImage or
// ReadBuffer, or bound to another dispatch.
void GpuContext::Dispatch(std::span<const uint32_t> spirv, std::span<const Binding> bindings, uint32_t groups_x,
                          uint32_t groups_y, uint32_t groups_z) {
  Impl& m = *impl_;
  const Prepared p = Prepare(spirv, bindings);
  m.Submit([&](VkCommandBuffer cmd) {
    // Makes uploads and the results of earlier dispatches visible to this shader.
    Impl::FullBarrier(cmd);
    p.Record(cmd, groups_x, groups_y, groups_z);
    Impl::FullBarrier(cmd);
  });
  // The sets must outlive their use by the device, and Submit has already waited for that.
  vkDestroyDescriptorPool(m.device, p.pool, nullptr);
}

// Fills gpu_ns[i] and cpu_ns[i] with one sample per counted round for dispatch i. With 3
// dispatches, warmup 2 and rounds 10, there are 36 submissions and 10 samples in each list.
GpuContext::Timings GpuContext::TimeDispatches(std::span<const TimedDispatch> dispatches, uint32_t warmup,
                                               uint32_t rounds) {
  Impl& m = *impl_;
  uint32_t family_count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(m.physical, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  vkGetPhysicalDeviceQueueFamilyProperties(m.physical, &family_count, families.data());
  // The number of meaningful low bits in a timestamp; zero means the queue can't write any.
  const uint32_t valid_bits = families[m.queue_family].timestampValidBits;
  if (valid_bits == 0) throw std::runtime_error("Vulkan: the compute queue of " + m.device_name + " has no timestamps");
  VkPhysicalDeviceProperties properties;
  vkGetPhysicalDeviceProperties(m.physical, &properties);
  // Nanoseconds per timestamp tick.
  const double period = properties.limits.timestampPeriod;
  // Keeps differences right when the counter wraps. With 36 valid bits, a start of 2^36 - 10 and
  // an end of 5 give 15 ticks after masking. The 64-bit case is separate because shifting a 64-bit
  // value by 64 is undefined.
  const uint64_t mask = valid_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << valid_bits) - 1;

  std::vector<Prepared> prepared;
  // All pipelines and descriptor sets are made before the first measurement, so building them
  // doesn't count.
  for (const TimedDispatch& d : dispatches) prepared.push_back(Prepare(d.spirv, d.bindings));
  VkQueryPoolCreateInfo query_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  query_info.queryType = VK_QUERY_TYPE_TIMESTAMP;
  query_info.queryCount = 2;
  VkQueryPool query_pool;
  Check(vkCreateQueryPool(m.device, &query_info, nullptr, &query_pool), "vkCreateQueryPool");
  // CPU time of the whole process, summed over its threads. For a Vulkan device that runs on the
  // CPU inside this process, that includes its worker threads, so the figure can exceed the
  // elapsed time.
  auto process_cpu_ns = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
  };

  Timings timings;
  timings.gpu_ns.resize(dispatches.size());
  timings.cpu_ns.resize(dispatches.size());
  // Each round runs every dispatch once instead of repeating one many times, so slow changes such
  // as heating or clock speed affect them all alike.
  for (uint32_t round = 0; round < warmup + rounds; ++round) {
    for (size_t i = 0; i < dispatches.size(); ++i) {
      const double cpu_start = process_cpu_ns();
      m.Submit([&](VkCommandBuffer cmd) {
        // A query must be reset before it is written again, and the same two serve every
        // submission.
        vkCmdResetQueryPool(cmd, query_pool, 0, 2);
        Impl::FullBarrier(cmd);
        // Bottom of pipe means the stamp is taken once earlier commands have completed, so the
        // first marks the start of this dispatch and the second its end.
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query_pool, 0);
        prepared[i].Record(cmd, dispatches[i].groups_x, dispatches[i].groups_y, dispatches[i].groups_z);
        Impl::FullBarrier(cmd);
        vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query_pool, 1);
      });
      const double cpu_end = process_cpu_ns();
      uint64_t stamps[2] = {0, 0};
      // The wait flag makes the call return only with both values present; Submit has already
      // waited, so there is little left to wait for.
      Check(vkGetQueryPoolResults(m.device, query_pool, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
            "vkGetQueryPoolResults");
      // Warm-up rounds do the same work up to here, but their samples are dropped.
      if (round < warmup) continue;
      timings.gpu_ns[i].push_back(static_cast<double>((stamps[1] - stamps[0]) & mask) * period);
      timings.cpu_ns[i].push_back(cpu_end - cpu_start);
    }
  }
  vkDestroyQueryPool(m.device, query_pool, nullptr);
  // The pools are kept until now because each round records the same descriptor sets again.
  for (const Prepared& p : prepared) vkDestroyDescriptorPool(m.device, p.pool, nullptr);
  return timings;
}

}  // namespace vantor::preview
