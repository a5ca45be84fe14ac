// ResourceUtil: attach, the host handlers and the lookups.
#include "utils/resource/resource.hpp"

#include <algorithm>
#include <vector>

#include "binding/log.hpp"
#include "utils/cross_addon/cross_addon.hpp"
#include "utils/cross_addon/ids.hpp"

namespace vantor::utils::resource {

namespace log = binding::log;
using host::Event;

namespace {

constexpr cross_addon::SharedObjectKind kKind = cross_addon::KindOf<ResourceSharedData>(kResourceSharedDataId);
// The id is declared in two places; the build stops if they drift apart.
static_assert(kResourceSharedDataId == cross_addon::ids::kResourceUtil);

// Built on the first call, so use does not depend on the order in which static objects of
// different files are initialised.
cross_addon::CrossAddonObject& Object() {
  static cross_addon::CrossAddonObject object(&kKind);  // lives for the module
  return object;
}

ResourceSharedData* Data() { return Object().Data<ResourceSharedData>(); }

// Runs inside the Upsert or Modify that holds the record, so a callback should work on the record
// it is given and not look the same handle up again.
template <class List, class Record>
void Call(const List& list, Record& record) {
  for (auto callback : list.Snapshot()) callback(record);
}

// The handlers call this after their map call has returned, so listeners run without a lock held
// on the changed record.
void CallChange(const ResourceSharedData& data) {
  for (ChangeCallback callback : data.on_change.Snapshot()) callback();
}

// Fills a record for a (new or reused) handle; true when a live record was
// replaced. Runs under the sub-map's exclusive lock.
bool Store(ResourceSharedData& data, ResourceRecord& record, bool inserted, host::Device* device,
           const host::resource_desc& desc, host::resource handle, host::resource_usage initial_usage,
           bool is_swap_chain, const ContentHash* hash) {
  bool changed = false;
  // A live record under a handle that is being created means its end was not seen. Listeners get
  // the old contents, with `destroyed` still 0, before they are overwritten; a record already
  // marked destroyed was reported earlier and is reused quietly.
  if (!inserted && record.destroyed == 0) {
    Call(data.on_destroy_resource, record);
    changed = true;
  }
  record.device = device;
  record.desc = desc;
  record.handle = handle;
  record.destroyed = 0;
  record.is_swap_chain = is_swap_chain ? 1 : 0;
  record.is_clone = 0;
  record.initial_usage = initial_usage;
  record.views.value.clear();
  // -1 stands for no value, the same answer GetResourceValue gives for an unknown view.
  record.value = -1.0f;
  record.content_hash = hash != nullptr ? *hash : ContentHash{};
  record.content_hash_valid = hash != nullptr ? 1 : 0;
  // Comes last so that listeners see the complete new record.
  Call(data.on_init_resource, record);
  return changed;
}

void InsertResource(ResourceSharedData& data, host::Device* device, const host::resource_desc& desc,
                    host::resource handle, host::resource_usage initial_usage, bool is_swap_chain,
                    const ContentHash* hash) {
  const bool changed = data.resources.Upsert(handle.handle, [&](ResourceRecord& record, bool inserted) {
    return Store(data, record, inserted, device, desc, handle, initial_usage, is_swap_chain, hash);
  });
  if (changed) CallChange(data);
}

void RemoveViewFromResource(ResourceSharedData& data, host::resource resource, host::resource_view view) {
  // A view can have no resource, and then there is no set to remove it from. A resource without a
  // record is ignored as well.
  if (!resource) return;
  data.resources.Modify(resource.handle, [&](ResourceRecord& record) { record.views.value.erase(view.handle); });
}

}  // namespace

ResourceSharedData* SharedData() { return Data(); }

void Attach(uint32_t reason, const Options& options) {
  cross_addon::CrossAddonObject& object = Object();
  const bool hashing = options.content_hashing;
  if (reason == host::kProcessAttach) {
    // The block must exist before Join and before the hashing switch is written into it.
    if (!cross_addon::Open(object) || Data() == nullptr) return;
    const bool joined = cross_addon::Join(object);
    // Only ever switched on here: one add-on that asks for hashing enables it for all that share
    // the block, and one that does not ask leaves it as it is.
    if (hashing) Data()->content_hashing = 1;
    if (joined) log::Line(host::LogLevel::info, "ResourceUtil attached.");
    cross_addon::Want<Event::update_texture_region>(object, &OnUpdateTextureRegion, hashing);
    cross_addon::Want<Event::init_swapchain>(object, &OnInitSwapchain, true);
    cross_addon::Want<Event::destroy_swapchain>(object, &OnDestroySwapchain, true);
    cross_addon::Want<Event::init_resource>(object, &OnInitResource, true);
    cross_addon::Want<Event::destroy_resource>(object, &OnDestroyResource, true);
    cross_addon::Want<Event::init_resource_view>(object, &OnInitResourceView, true);
    cross_addon::Want<Event::destroy_resource_view>(object, &OnDestroyResourceView, true);
  } else if (reason == host::kProcessDetach) {
    cross_addon::Leave(object);
  }
}

// Two lookups, one after the other: the view gives the resource, the resource gives the value. A
// null, unknown or destroyed entry at either step yields -1.
float GetResourceValue(host::resource_view view) {
  ResourceSharedData* data = Data();
  if (data == nullptr || !view) return -1.0f;
  host::resource resource{};
  data->views.Visit(view.handle, [&](const ViewRecord& record) {
    if (record.destroyed == 0) resource = record.resource;
  });
  if (!resource) return -1.0f;
  float value = -1.0f;
  data->resources.Visit(resource.handle, [&](const ResourceRecord& record) {
    // Checked again here because the resource can be destroyed while its view is still live, or
    // between the two lookups.
    if (record.destroyed == 0) value = record.value;
  });
  return value;
}

void OnInitResource(host::Device* device, const host::resource_desc& desc, const host::subresource_data* initial_data,
                    host::resource_usage initial_usage, host::resource handle) {
  ResourceSharedData* data = Data();
  if (data == nullptr || !handle) return;
  ContentHash hash;
  // Hashed before the map is entered, so no lock is held while the texture data is read. Only
  // subresource 0 of the initial data is covered.
  const bool hashed = data->content_hashing != 0 && initial_data != nullptr &&
                      ComputeContentHash(desc, initial_data, 0, HashSource::initial_data, true, &hash);
  // A null hash makes Store mark the record as having no valid hash.
  InsertResource(*data, device, desc, handle, initial_usage, false, hashed ? &hash : nullptr);
}

// Records each back buffer as a resource of its own. If a handle still has a live record, Store
// first reports that one as destroyed.
void OnInitSwapchain(host::Swapchain* swapchain, bool /*resize*/) {
  ResourceSharedData* data = Data();
  if (data == nullptr || swapchain == nullptr) return;
  host::Device* device = swapchain->get_device();
  const uint32_t count = swapchain->get_back_buffer_count();
  for (uint32_t i = 0; i < count; ++i) {
    const host::resource back_buffer = swapchain->get_back_buffer(i);
    if (!back_buffer) continue;
    // Without a device the description stays at its defaults, but the record is still made.
    const host::resource_desc desc = device != nullptr ? device->get_resource_desc(back_buffer) : host::resource_desc{};
    InsertResource(*data, device, desc, back_buffer, host::resource_usage::present, true, nullptr);
  }
}

void OnDestroySwapchain(host::Swapchain* swapchain, bool /*resize*/) {
  ResourceSharedData* data = Data();
  if (data == nullptr || swapchain == nullptr) return;
  host::Device* device = swapchain->get_device();
  const uint32_t count = swapchain->get_back_buffer_count();
  for (uint32_t i = 0; i < count; ++i) {
    const host::resource back_buffer = swapchain->get_back_buffer(i);
    if (!back_buffer) continue;
    bool changed = false;
    data->resources.Modify(back_buffer.handle, [&](ResourceRecord& record) {
      if (record.device == nullptr) record.device = device;
      // A back buffer the game already destroyed is not reported twice.
      if (record.destroyed != 0) return;
      // Set before the callbacks, so here listeners see the flag as 1. The record stays in the
      // map, which is how a later destroy of the same handle is recognised.
      record.destroyed = 1;
      Call(data->on_destroy_resource, record);
      changed = true;
    });
    if (changed) CallChange(*data);
  }
}

void OnDestroyResource(host::Device* device, host::resource handle) {
  ResourceSharedData* data = Data();
  if (data == nullptr || !handle) return;
  constexpr const char* kWhere = "utils::resource::OnDestroyResource";
  bool changed = false;
  const bool found = data->resources.Modify(handle.handle, [&](ResourceRecord& record) {
    if (record.destroyed != 0) {
      log::Warn(kWhere, record.is_swap_chain != 0 ? "Swap chain resource already destroyed: "
                                                  : "Resource already destroyed: ",
                log::Handle(handle.handle));
      return;
    }
    // A different device is only logged and the destroy goes ahead; the handle mismatch and clone
    // checks below stop it and leave the record live.
    if (record.device != device) {
      log::Error(kWhere, "Resource destroyed on different device: ", log::Handle(handle.handle));
    }
    if (record.handle != handle) {
      log::Error(kWhere, "Resource handle mismatch: ", log::Handle(record.handle.handle), " != ",
                 log::Handle(handle.handle));
      return;
    }
    if (record.is_clone != 0) {
      log::Error(kWhere, "Resource is a clone, cannot destroy directly: ", log::Handle(handle.handle));
      return;
    }
    record.destroyed = 1;
    Call(data->on_destroy_resource, record);
    changed = true;
  });
  if (!found) log::Error(kWhere, "Resource not found for handle: ", log::Handle(handle.handle));
  // Only a real transition from live to destroyed is announced; repeated, refused or unknown
  // destroys are not.
  if (changed) CallChange(*data);
}

void OnInitResourceView(host::Device* device, host::resource resource, host::resource_usage usage_type,
                        const host::resource_view_desc& desc, host::resource_view view) {
  ResourceSharedData* data = Data();
  if (data == nullptr || !view) return;

  // The record is put together before the view map is entered. The resource map's lock is released
  // by then, so this handler does not itself hold both maps at once.
  ViewRecord fresh;
  fresh.device = device;
  fresh.desc = desc;
  fresh.usage_type = usage_type;
  fresh.handle = view;
  fresh.resource = resource;
  if (resource) {
    const bool found = data->resources.Modify(resource.handle, [&](ResourceRecord& record) {
      // Links the view to its resource; RemoveViewFromResource undoes this when the view ends or
      // its handle is reused for another resource.
      record.views.value.insert(view.handle);
      fresh.resource_desc = record.desc;
      fresh.is_swap_chain = record.is_swap_chain;
      fresh.is_clone = record.is_clone;
      // A Vulkan view may come with undefined usage; the resource's own usage then takes its
      // place.
      if (device != nullptr && device->get_api() == host::device_api::vulkan &&
          usage_type == host::resource_usage::undefined) {
        fresh.usage_type = record.desc.usage;
      }
    });
    // A resource without a record is described by the device instead, while the swap chain and
    // clone marks keep their defaults.
    if (!found && device != nullptr) fresh.resource_desc = device->get_resource_desc(resource);
    // Must follow the steps above, as it needs the final resource description and usage.
    if (device != nullptr) fresh.desc = CompleteViewDesc(device->get_api(), fresh.resource_desc, fresh.usage_type, desc);
  }

  bool changed = false;
  host::resource previous_resource{};
  data->views.Upsert(view.handle, [&](ViewRecord& record, bool inserted) {
    if (!inserted && record.destroyed == 0) {
      Call(data->on_destroy_view, record);
      changed = true;
      // Saved before the record is overwritten: the unlinking after the Upsert needs the old
      // resource.
      previous_resource = record.resource;
    }
    record = fresh;
    // A reused handle is a new view: listeners see it begin as they saw the
    // old one end.
    Call(data->on_init_view, record);
  });
  // The old view of a reused handle no longer belongs to its former resource.
  if (previous_resource && previous_resource != resource) RemoveViewFromResource(*data, previous_resource, view);
  if (changed) CallChange(*data);
}

void OnDestroyResourceView(host::Device* /*device*/, host::resource_view view) {
  ResourceSharedData* data = Data();
  if (data == nullptr || !view) return;
  constexpr const char* kWhere = "utils::resource::OnDestroyResourceView";
  bool changed = false;
  host::resource resource{};
  const bool found = data->views.Modify(view.handle, [&](ViewRecord& record) {
    if (record.destroyed != 0) {
      log::Warn(kWhere, "Resource view already destroyed: ", log::Handle(view.handle));
      return;
    }
    record.destroyed = 1;
    Call(data->on_destroy_view, record);
    changed = true;
    // Copied out so that the resource map is entered only after the view map's lock is released.
    resource = record.resource;
  });
  if (!found) log::Error(kWhere, "Resource view not found for handle: ", log::Handle(view.handle));
  // A view that was already destroyed is skipped, as its handle was unlinked the first time.
  if (changed) RemoveViewFromResource(*data, resource, view);
  if (changed) CallChange(*data);
}

// Keeps the stored hash in step with texture updates. The result is false on every path, whether
// or not a hash was taken.
bool OnUpdateTextureRegion(host::Device* device, const host::subresource_data& update, host::resource handle,
                           uint32_t subresource, const host::subresource_box* box) {
  ResourceSharedData* data = Data();
  if (data == nullptr || data->content_hashing == 0 || !handle) return false;

  bool live = false;
  host::resource_desc desc;
  data->resources.Visit(handle.handle, [&](const ResourceRecord& record) {
    live = record.destroyed == 0 && record.device == device;
    // Copied out so that the hashing below runs without a lock.
    desc = record.desc;
  });
  if (!live) return false;

  // No box means the whole subresource. A box on anything but a 2-D texture stays partial, which
  // makes the hash invalid.
  bool full = box == nullptr;
  if (!full && desc.type == host::resource_type::texture_2d && desc.texture.width != 0 && desc.texture.height != 0) {
    const uint32_t levels = desc.texture.levels == 0 ? 1u : desc.texture.levels;
    const uint32_t level = subresource % levels;
    const uint32_t width = level < 32 ? std::max(1u, desc.texture.width >> level) : 1u;
    const uint32_t height = level < 32 ? std::max(1u, desc.texture.height >> level) : 1u;
    // The box must match the size of its mip level, not of the texture: for level 1 of a 256 x 128
    // texture that is 0, 0, 0 to 128, 64, 1.
    full = box->left == 0 && box->top == 0 && box->front == 0 && box->right == width && box->bottom == height &&
           box->back == 1;
  }

  ContentHash hash;
  const bool valid = ComputeContentHash(desc, &update, subresource, HashSource::update, full, &hash);
  data->resources.Modify(handle.handle, [&](ResourceRecord& record) {
    // The lock was released during hashing, so the resource may have been destroyed or replaced
    // meanwhile.
    if (record.destroyed != 0 || record.device != device) return;
    if (valid) {
      // A record holds one hash, so an update of another subresource replaces it;
      // `hash.subresource` tells which one it describes.
      record.content_hash = hash;
      record.content_hash_valid = 1;
    } else {
      // The contents changed in a way that was not hashed: the old hash no
      // longer describes them.
      record.content_hash_valid = 0;
    }
  });
  return false;
}

}  // namespace vantor::utils::resource
