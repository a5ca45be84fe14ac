// Device set-up for injection: per-device data, the shared constants buffer of
// view bindings, the D3D12 constant-buffer mode and the descriptor parameters.
#include <cstring>
#include <span>
#include <vector>

#include "mods_shader_test_support.hpp"

namespace vantor::mods_shader_test {
namespace {

using testhost::DeviceCall;
using testhost::FakeCommandList;

// These tests run shader::OnInitDevice and OnDestroyDevice against a fake device and check the
// data the module keeps for that device. Records go straight into the module's shared state
// through AddRecord, with no attach, so each must be in place before OnInitDevice reads them.
// OnInitDevice turns their view bindings into buffers and descriptor parameters and writes
// callbacks back into the records, which the tests then call with a command list as a draw would.
// Data from GetInjectionDeviceData is valid only until OnDestroyDevice, which closes the cycle for
// each device.
class DeviceSetUp : public ShaderModuleTest {
 protected:
  void SetUp() override {
    ShaderModuleTest::SetUp();
    UseGameOptions();
    UseBlock();
  }
  // Adds a record with the given bindings to the attached records.
  shader::ReplacementShader& AddRecord(uint32_t hash, std::vector<shader::ViewBinding> bindings = {}) {
    shader::ReplacementShader record;
    record.shader_hash = hash;
    record.view_bindings = std::move(bindings);
    // The record is copied into the table and the reference is to that copy, so a test sees the
    // bindings and callbacks that OnInitDevice adds later. A hash that is already present keeps
    // its old record, and the new bindings are dropped.
    return shader::detail::State().attached_shaders.emplace(hash, record).first->second;
  }
  // The callbacks stay empty, which is enough for tests that look only at the descriptor layout
  // and never ask for a view or a buffer.
  static shader::ViewBinding Binding(descriptor_type type, uint32_t slot, uint32_t space = 0) {
    shader::ViewBinding binding;
    binding.type = type;
    binding.slot = slot;
    binding.space = space;
    return binding;
  }
  static shader::ViewBinding DataBinding(uint32_t slot, const std::vector<uint32_t>* values) {
    shader::ViewBinding binding = Binding(descriptor_type::constant_buffer, slot);
    // The lambda holds a pointer to the caller's vector and builds the span at each call, so it
    // follows later writes and even a reassignment that moves the storage. The vector must outlive
    // the binding.
    binding.get_constants = [values] { return std::span<const uint32_t>(*values); };
    return binding;
  }
  // Rising values make a shifted or swapped copy show up in a comparison: Counting(3, 100) gives
  // 100, 101, 102.
  static std::vector<uint32_t> Counting(uint32_t n, uint32_t first) {
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = first + i;
    return v;
  }
};

TEST_F(DeviceSetUp, GameDeviceGetsItsRegisterAndNothingElse) {
  AddRecord(0x2adf1b15);
  AddRecord(0xd7e6418a);
  FakeDevice device(device_api::d3d12);
  // The log is compared as a whole below, so lines from before this call must go.
  host_.ClearLog();
  shader::OnInitDevice(&device);
  // The cast comes before the conversion to a number because a base class subobject can have
  // another address than the whole object, and the log shows the pointer that OnInitDevice
  // received.
  const auto address = std::to_string(reinterpret_cast<uintptr_t>(static_cast<host::Device*>(&device)));
  EXPECT_EQ(host_.LogLines(), (std::vector<std::string>{"mods::shader::OnInitDevice(" + address + ")"}));
  const shader::InjectionDeviceData* data = shader::GetInjectionDeviceData(&device);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->register_index, 13);
  EXPECT_EQ(data->register_space, 50u);
  EXPECT_FALSE(data->clone_layouts);
  EXPECT_TRUE(data->descriptor_ranges.empty());
  EXPECT_TRUE(data->descriptor_params.empty());
  EXPECT_EQ(data->shared_constants_buffer, host::resource{});
  EXPECT_EQ(data->root_constants_range.buffer, host::resource{});
  // Neither record has constant data and this test does not turn on the constant-buffer mode, so
  // there is nothing to make a buffer for.
  EXPECT_EQ(device.CountCalls(DeviceCall::create_resource, false), 0u);

  // Other APIs keep space 0.
  FakeDevice d3d11(device_api::d3d11);
  shader::OnInitDevice(&d3d11);
  EXPECT_EQ(shader::GetInjectionDeviceData(&d3d11)->register_space, 0u);

  shader::OnDestroyDevice(&device);
  shader::OnDestroyDevice(&d3d11);
  EXPECT_EQ(shader::GetInjectionDeviceData(&device), nullptr);
  EXPECT_EQ(device.PrivateDataCount(), 0u);
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnDestroyDevice(" + address + ")"));
}

// Constant data of view bindings shares one buffer in 256-byte regions and is
// uploaded again at each draw that asks for it.
TEST_F(DeviceSetUp, ConstantDataSharesOneBufferOfAlignedRegions) {
  std::vector<uint32_t> small = Counting(3, 100);
  std::vector<uint32_t> large = Counting(70, 1000);
  auto& record = AddRecord(0x1, {DataBinding(1, &small), DataBinding(2, &large)});
  FakeDevice device(device_api::d3d12);
  shader::OnInitDevice(&device);
  const shader::InjectionDeviceData* data = shader::GetInjectionDeviceData(&device);
  ASSERT_NE(data->shared_constants_buffer, host::resource{});
  // Each block of data is rounded up to a multiple of 256 bytes: 3 values are 12 bytes and take
  // 256, 70 values are 280 bytes and take 512, together 768.
  EXPECT_EQ(device.FindResource(data->shared_constants_buffer)->desc.buffer.size, 768u);
  EXPECT_EQ(device.FindResource(data->shared_constants_buffer)->desc.heap, host::memory_heap::cpu_to_gpu);
  auto contents = device.Contents(data->shared_constants_buffer);
  ASSERT_EQ(contents.size(), 768u);
  // The data is already in the buffer after OnInitDevice, before any draw has asked for it.
  EXPECT_EQ(std::memcmp(contents.data(), small.data(), 12), 0);
  EXPECT_EQ(std::memcmp(contents.data() + 256, large.data(), 280), 0);

  FakeCommandList cmd(device);
  // DataBinding sets only get_constants; OnInitDevice supplied get_buffer_range. The range it
  // returns spans the whole rounded region, not just the bytes in use.
  const host::buffer_range first = record.view_bindings[0].get_buffer_range(&cmd);
  const host::buffer_range second = record.view_bindings[1].get_buffer_range(&cmd);
  EXPECT_EQ(first, (host::buffer_range{data->shared_constants_buffer, 0, 256}));
  EXPECT_EQ(second, (host::buffer_range{data->shared_constants_buffer, 256, 512}));

  // New values reach the buffer at the next draw; more than the region holds
  // gives no buffer at all.
  small[0] = 7;
  // Called for its side effect: asking for the range is what uploads the current values.
  record.view_bindings[0].get_buffer_range(&cmd);
  uint32_t uploaded = 0;
  std::memcpy(&uploaded, device.Contents(data->shared_constants_buffer).data(), 4);
  EXPECT_EQ(uploaded, 7u);
  // The region keeps the size it got at OnInitDevice. 129 values need 516 bytes, 4 more than the
  // 512 reserved for the first 70.
  large = Counting(129, 0);
  EXPECT_EQ(record.view_bindings[1].get_buffer_range(&cmd), host::buffer_range{});

  // The handle is copied out first because the device data it is read from goes away in
  // OnDestroyDevice.
  const host::resource buffer = data->shared_constants_buffer;
  shader::OnDestroyDevice(&device);
  EXPECT_TRUE(device.FindResource(buffer)->destroyed);
}

TEST_F(DeviceSetUp, BufferFailuresAreLoggedAndLeaveNoBuffer) {
  std::vector<uint32_t> values = Counting(4, 1);
  struct Case {
    DeviceCall call;
    const char* line;
  };
  const Case cases[] = {
      {DeviceCall::create_resource, "mods::shader::OnInitDevice(failed to create shared constants buffer)"},
      {DeviceCall::map_buffer_region, "mods::shader::OnInitDevice(failed to map shared constants buffer)"},
  };
  auto& record = AddRecord(0x1, {DataBinding(1, &values)});
  for (const Case& c : cases) {
    host_.ClearLog();
    FakeDevice device(device_api::d3d12);
    device.FailCall(c.call);
    shader::OnInitDevice(&device);
    EXPECT_TRUE(host_.HasLogLine(c.line));
    EXPECT_EQ(shader::GetInjectionDeviceData(&device)->shared_constants_buffer, host::resource{});
    // When mapping fails the buffer has already been created, so an empty list here means that it
    // was destroyed again on the way out.
    EXPECT_TRUE(device.LiveResources().empty());
    EXPECT_FALSE(record.view_bindings[0].get_buffer_range);  // the draw path reports a null range
    shader::OnDestroyDevice(&device);
  }
}

// Without its buffer the block's binding is still added: the draw then finds
// a null range and pushes no descriptors for it.
TEST_F(DeviceSetUp, ConstantBufferModeWithoutItsBufferAddsANullBinding) {
  shader::GetOptions().d3d12_constant_buffer_injection = true;
  auto& record = AddRecord(0xd7e6418a);
  struct Case {
    DeviceCall call;
    const char* line;
  };
  const Case cases[] = {
      {DeviceCall::create_resource, "mods::shader::OnInitDevice(failed to create root-signature constants buffer)"},
      {DeviceCall::map_buffer_region, "mods::shader::OnInitDevice(failed to map root-signature constants buffer)"},
  };
  for (const Case& c : cases) {
    host_.ClearLog();
    // A record that already has the block's binding gets no second one, so a binding left from the
    // previous case would meet the size check below without this device adding any.
    record.view_bindings.clear();
    FakeDevice device(device_api::d3d12);
    device.FailCall(c.call);
    shader::OnInitDevice(&device);
    EXPECT_TRUE(host_.HasLogLine(c.line));
    EXPECT_EQ(shader::GetInjectionDeviceData(&device)->root_constants_range.buffer, host::resource{});
    EXPECT_TRUE(device.LiveResources().empty());
    ASSERT_EQ(record.view_bindings.size(), 1u);
    FakeCommandList cmd(device);
    // Unlike a failed shared constants buffer, which leaves the callback empty, this callback
    // exists and returns a range whose buffer is null.
    EXPECT_EQ(record.view_bindings[0].get_buffer_range(&cmd).buffer, host::resource{});
    shader::OnDestroyDevice(&device);
  }
}

// D3D12 constant-buffer mode: the block travels in a 256-byte buffer bound as
// a constant buffer at b13, space 50, which every record gains as a binding.
TEST_F(DeviceSetUp, D3D12ConstantBufferModeAddsTheBlockAsABinding) {
  shader::GetOptions().d3d12_constant_buffer_injection = true;
  auto& builder = AddRecord(0x2adf1b15);
  auto& composite = AddRecord(0xd7e6418a);
  FakeDevice device(device_api::d3d12);
  shader::OnInitDevice(&device);
  const shader::InjectionDeviceData* data = shader::GetInjectionDeviceData(&device);
  const host::buffer_range range = data->root_constants_range;
  ASSERT_NE(range.buffer, host::resource{});
  EXPECT_EQ(range.offset, 0u);
  EXPECT_EQ(range.size, 256u);
  // The block is 19 values of 4 bytes, 76 in all; the rest of the 256 bytes is not compared.
  EXPECT_EQ(std::memcmp(device.Contents(range.buffer).data(), block_.data(), 76), 0);
  for (auto* record : {&builder, &composite}) {
    ASSERT_EQ(record->view_bindings.size(), 1u);
    const shader::ViewBinding& b = record->view_bindings[0];
    EXPECT_EQ(b.type, descriptor_type::constant_buffer);
    EXPECT_EQ(b.slot, 13u);
    EXPECT_EQ(b.space, 50u);
    FakeCommandList cmd(device);
    EXPECT_EQ(b.get_buffer_range(&cmd), range);
  }
  // The added binding passes through the same merge as a record's own. Both records name the same
  // slot and space, so they share one parameter, and a single range of one descriptor becomes
  // plain push_descriptors.
  ASSERT_EQ(data->descriptor_params.size(), 1u);
  const auto& param = data->descriptor_params[0];
  EXPECT_EQ(param.type, pipeline_layout_param_type::push_descriptors);
  EXPECT_EQ(param.push_descriptors.type, descriptor_type::constant_buffer);
  EXPECT_EQ(param.push_descriptors.dx_register_index, 13u);
  EXPECT_EQ(param.push_descriptors.dx_register_space, 50u);
  EXPECT_EQ(param.push_descriptors.count, 1u);

  // A second device does not add a second binding: the first device's stays.
  FakeDevice second(device_api::d3d12);
  shader::OnInitDevice(&second);
  EXPECT_EQ(builder.view_bindings.size(), 1u);

  shader::OnDestroyDevice(&device);
  shader::OnDestroyDevice(&second);
  EXPECT_TRUE(device.LiveResources().empty());
  EXPECT_TRUE(second.LiveResources().empty());
}

// Non-Vulkan APIs merge the bindings per (type, space) into one list, sorted,
// with consecutive bindings.
TEST_F(DeviceSetUp, BindingsMergeIntoOneSortedRangeList) {
  // The slots are given out of order and with a gap at 4 on purpose, to exercise both the sorting
  // and the joining.
  AddRecord(0x1, {Binding(descriptor_type::texture_shader_resource_view, 5),
                  Binding(descriptor_type::texture_shader_resource_view, 3),
                  Binding(descriptor_type::sampler, 2)});
  FakeDevice device(device_api::d3d11);
  shader::OnInitDevice(&device);
  const shader::InjectionDeviceData* data = shader::GetInjectionDeviceData(&device);
  ASSERT_EQ(data->descriptor_ranges.size(), 1u);
  const auto& ranges = data->descriptor_ranges[0];
  // Slots 5 and 3 become one texture range that also covers the unused slot 4. Binding numbers
  // count descriptors across the list: the sampler takes 0, so the textures start at 1.
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].type, descriptor_type::sampler);
  EXPECT_EQ(ranges[0].binding, 0u);
  EXPECT_EQ(ranges[1].type, descriptor_type::texture_shader_resource_view);
  EXPECT_EQ(ranges[1].dx_register_index, 3u);
  EXPECT_EQ(ranges[1].count, 3u);  // 3 to 5
  EXPECT_EQ(ranges[1].binding, 1u);
  ASSERT_EQ(data->descriptor_params.size(), 1u);
  EXPECT_EQ(data->descriptor_params[0].type, pipeline_layout_param_type::push_descriptors_with_ranges);
  // The parameter points into the device data's own range list instead of holding a copy, so that
  // list must stay in place as long as the parameter is used.
  EXPECT_EQ(data->descriptor_params[0].push_descriptors_with_ranges.ranges, ranges.data());
  shader::OnDestroyDevice(&device);
}

TEST_F(DeviceSetUp, VulkanGetsOneSetPerSpaceAndRefusesConflicts) {
  AddRecord(0x1, {Binding(descriptor_type::texture_shader_resource_view, 1, 0),
                  Binding(descriptor_type::constant_buffer, 0, 2)});
  FakeDevice device(device_api::vulkan);
  shader::OnInitDevice(&device);
  const shader::InjectionDeviceData* data = shader::GetInjectionDeviceData(&device);
  // The space is used as the set index, so spaces 0 and 2 need three entries. Set 1 stays as an
  // empty one, since leaving it out would move space 2 to the wrong index.
  ASSERT_EQ(data->descriptor_ranges.size(), 3u);
  EXPECT_EQ(data->descriptor_ranges[0].size(), 1u);
  EXPECT_TRUE(data->descriptor_ranges[1].empty());
  ASSERT_EQ(data->descriptor_ranges[2].size(), 1u);
  EXPECT_EQ(data->descriptor_ranges[2][0].binding, 0u);
  ASSERT_EQ(data->descriptor_params.size(), 3u);
  EXPECT_EQ(data->descriptor_params[1].descriptor_table.count, 0u);
  EXPECT_EQ(data->descriptor_params[1].descriptor_table.ranges, nullptr);
  EXPECT_EQ(data->descriptor_params[2].descriptor_table.ranges, data->descriptor_ranges[2].data());
  // Vulkan keeps space 50 as D3D12 does, whereas the D3D11 device above gets 0.
  EXPECT_EQ(data->register_space, 50u);
  shader::OnDestroyDevice(&device);

  // Another record reads a buffer where the first reads a texture.
  AddRecord(0x2, {Binding(descriptor_type::buffer_unordered_access_view, 1, 0)});
  // Record 0x1 is still attached, so set 0, binding 1 is now asked for both as a texture view and
  // as a buffer view.
  FakeDevice conflicted(device_api::vulkan);
  shader::OnInitDevice(&conflicted);
  EXPECT_TRUE(host_.HasLogLine("mods::shader::OnInitDevice(Conflicting Vulkan descriptor types at set 0, binding 1)"));
  const shader::InjectionDeviceData* none = shader::GetInjectionDeviceData(&conflicted);
  // One conflict discards the whole result, including set 2, which had none. The device data
  // itself still exists.
  EXPECT_TRUE(none->descriptor_ranges.empty());
  EXPECT_TRUE(none->descriptor_params.empty());
  shader::OnDestroyDevice(&conflicted);
}

}  // namespace
}  // namespace vantor::mods_shader_test
