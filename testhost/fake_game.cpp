/*
 * Plays the game's side of object creation and destruction, pairing each call on the fake device
 * with the host events that go with it. Creation calls the device and, only on success, fires the
 * init event with the new handle; pipelines and pipeline layouts also fire a create event
 * beforehand. Destruction runs the other way round: the event goes out first, while the device
 * still has the object live, and then the device marks it destroyed. No state is kept here between
 * calls.
 */
#include "testhost/fake_game.hpp"

namespace vantor::testhost {

using host::Event;

// Takes `params` by value, so edits made through `data` during the create event stay out of the
// caller's vector.
host::pipeline_layout GameCreatePipelineLayout(const TestHost& host, FakeDevice& device,
                                               std::vector<host::pipeline_layout_param> params) {
  host::Device* d = &device;
  uint32_t count = static_cast<uint32_t>(params.size());
  // An empty vector's data() need not be null, so the empty case is spelled out.
  host::pipeline_layout_param* data = params.empty() ? nullptr : params.data();
  Fire<Event::create_pipeline_layout>(host, d, count, data);
  host::pipeline_layout layout{};
  // Runs after the create event and reads `count` and `data` again, so the layout is built from
  // what they hold by then.
  if (!device.create_pipeline_layout(count, data, &layout)) return {};
  // The layout already exists, so its parameters are passed as pointer to const.
  Fire<Event::init_pipeline_layout>(host, d, count, static_cast<const host::pipeline_layout_param*>(data), layout);
  return layout;
}

void GameDestroyPipelineLayout(const TestHost& host, FakeDevice& device, host::pipeline_layout layout) {
  host::Device* d = &device;
  Fire<Event::destroy_pipeline_layout>(host, d, layout);
  device.destroy_pipeline_layout(layout);
}

host::pipeline GameCreatePipeline(const TestHost& host, FakeDevice& device, host::pipeline_layout layout,
                                  std::vector<host::pipeline_subobject> subobjects) {
  host::Device* d = &device;
  // Both are const, unlike in the layout case: the create event cannot swap the array or its
  // length through them.
  const uint32_t count = static_cast<uint32_t>(subobjects.size());
  const host::pipeline_subobject* data = subobjects.empty() ? nullptr : subobjects.data();
  Fire<Event::create_pipeline>(host, d, layout, count, data);
  host::pipeline pipeline{};
  // With FailCall(DeviceCall::create_pipeline) set, the create event has fired by now, but the
  // init event never follows and the caller gets a zero-initialized handle.
  if (!device.create_pipeline(layout, count, data, &pipeline)) return {};
  Fire<Event::init_pipeline>(host, d, layout, count, data, pipeline);
  return pipeline;
}

void GameDestroyPipeline(const TestHost& host, FakeDevice& device, host::pipeline pipeline) {
  host::Device* d = &device;
  Fire<Event::destroy_pipeline>(host, d, pipeline);
  device.destroy_pipeline(pipeline);
}

host::resource GameCreateResource(const TestHost& host, FakeDevice& device, const host::resource_desc& desc,
                                  const host::subresource_data* initial_data, host::resource_usage initial_state) {
  host::Device* d = &device;
  host::resource resource{};
  // Resources have no create event here, so a failed creation fires nothing at all.
  if (!device.create_resource(desc, initial_data, initial_state, &resource)) return {};
  Fire<Event::init_resource>(host, d, desc, initial_data, initial_state, resource);
  return resource;
}

void GameDestroyResource(const TestHost& host, FakeDevice& device, host::resource resource) {
  host::Device* d = &device;
  Fire<Event::destroy_resource>(host, d, resource);
  device.destroy_resource(resource);
}

host::resource_view GameCreateResourceView(const TestHost& host, FakeDevice& device, host::resource resource,
                                           host::resource_usage usage_type, const host::resource_view_desc& desc) {
  host::Device* d = &device;
  host::resource_view view{};
  if (!device.create_resource_view(resource, usage_type, desc, &view)) return {};
  Fire<Event::init_resource_view>(host, d, resource, usage_type, desc, view);
  return view;
}

void GameDestroyResourceView(const TestHost& host, FakeDevice& device, host::resource_view view) {
  host::Device* d = &device;
  Fire<Event::destroy_resource_view>(host, d, view);
  device.destroy_resource_view(view);
}

}  // namespace vantor::testhost
