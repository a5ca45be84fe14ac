/*
 * Copies descriptor arrays passed to host calls into self-contained values, and turns recorded
 * commands into text for failure messages. CopyDescriptors reads an untyped array as the
 * descriptor type dictates. ToString writes the name picked by NameOf, then lets Describe append
 * the arguments to the same stream, and PrintTo sends that text to a stream it is given. Both
 * visitors run through std::visit, so a new alternative in Command does not compile until each of
 * them can accept it.
 */
#include "testhost/fake_commands.hpp"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace vantor::testhost {

std::vector<Descriptor> CopyDescriptors(host::descriptor_type type, uint32_t count, const void* descriptors) {
  std::vector<Descriptor> out;
  // A zero element size is refused before the switch, whose default case would otherwise read the
  // array as resource views. A caller can tell a refused array from an empty one by comparing the
  // result's size with count, as FakeDevice::update_descriptor_tables does.
  if (descriptors == nullptr || host::descriptor_element_size(type) == 0) return out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    switch (type) {
      case host::descriptor_type::sampler:
        // The cast must name the real element type, because indexing with i steps through the
        // array by that type's size.
        out.push_back(Descriptor::Sampler(static_cast<const host::sampler*>(descriptors)[i]));
        break;
      case host::descriptor_type::sampler_with_resource_view:
        out.push_back(Descriptor::Pair(static_cast<const host::sampler_with_resource_view*>(descriptors)[i]));
        break;
      case host::descriptor_type::constant_buffer:
      case host::descriptor_type::shader_storage_buffer:
        out.push_back(Descriptor::Buffer(type, static_cast<const host::buffer_range*>(descriptors)[i]));
        break;
      // Whatever passed the size check and has no case above is read as plain resource views, so a
      // descriptor type with another element layout needs its own case.
      default:
        out.push_back(Descriptor::View(type, static_cast<const host::resource_view*>(descriptors)[i]));
        break;
    }
  }
  return out;
}

namespace {

std::string Hex(uint64_t v) {
  char buffer[24];
  // PRIx64 matches uint64_t on each platform. The longest result is "0x", 16 digits and the
  // terminator, 19 bytes, so 24 are enough; 255 gives 0xff.
  std::snprintf(buffer, sizeof(buffer), "0x%" PRIx64, v);
  return buffer;
}

// Works for vectors of host objects that have a handle member. Handles 1 and 2 give "[0x1, 0x2]",
// and an empty vector gives "[]".
template <class T>
std::string Handles(const std::vector<T>& handles) {
  std::string s = "[";
  for (size_t i = 0; i < handles.size(); ++i) s += (i ? ", " : "") + Hex(handles[i].handle);
  return s + "]";
}

// Prints the fields that the type fills in and leaves the others out. A constant buffer 0x5 bound
// from offset 256 to its end reads "{0x5, 256, all}".
std::string DescriptorText(const Descriptor& d) {
  switch (d.type) {
    case host::descriptor_type::sampler_with_resource_view:
      return std::string("{") + Hex(d.handle) + ", " + Hex(d.view) + "}";
    case host::descriptor_type::constant_buffer:
    case host::descriptor_type::shader_storage_buffer:
      return std::string("{") + Hex(d.range.buffer.handle) + ", " + std::to_string(d.range.offset) + ", " +
             (d.range.size == host::kWholeSize ? std::string("all") : std::to_string(d.range.size)) + "}";
    default:
      return Hex(d.handle);
  }
}

// Appends the argument list of a command to a stream owned by the caller, which must outlive the
// visitor. The text is a summary: viewports and scissor rectangles appear as counts, and vertex
// buffers without offsets or strides, so two commands that compare unequal can print alike.
struct Describe {
  std::ostringstream& o;
  void operator()(const cmd::BeginRenderPass& c) const {
    o << "(" << Handles(c.render_targets) << ", ds=" << Hex(c.depth_stencil.handle) << ")";
  }
  void operator()(const cmd::EndRenderPass&) const { o << "()"; }
  void operator()(const cmd::BindRenderTargetsAndDepthStencil& c) const {
    o << "(" << Handles(c.render_targets) << ", ds=" << Hex(c.depth_stencil.handle) << ")";
  }
  void operator()(const cmd::BindPipeline& c) const {
    o << "(stages=" << Hex(host::to_bits(c.stages)) << ", " << Hex(c.pipeline.handle) << ")";
  }
  void operator()(const cmd::BindPipelineStates& c) const {
    o << "(";
    // values is read at the index of states, so whoever records the command must store at least as
    // many values as states. State 3 set to 1 prints as 3=1.
    for (size_t i = 0; i < c.states.size(); ++i)
      o << (i ? ", " : "") << static_cast<uint32_t>(c.states[i]) << "=" << c.values[i];
    o << ")";
  }
  void operator()(const cmd::BindViewports& c) const {
    o << "(first=" << c.first << ", count=" << c.viewports.size() << ")";
  }
  void operator()(const cmd::BindScissorRects& c) const {
    o << "(first=" << c.first << ", count=" << c.rects.size() << ")";
  }
  void operator()(const cmd::PushConstants& c) const {
    o << "(stages=" << Hex(host::to_bits(c.stages)) << ", layout=" << Hex(c.layout.handle)
      << ", param=" << c.layout_param << ", first=" << c.first << ", count=" << c.count << ", values=[";
    // Constants are printed as raw 32-bit words, so a float 1.0 shows as 0x3f800000. As count is
    // printed separately, a push with a null pointer is recognisable by a nonzero count beside an
    // empty list.
    for (size_t i = 0; i < c.values.size(); ++i) o << (i ? ", " : "") << Hex(c.values[i]);
    o << "])";
  }
  void operator()(const cmd::PushDescriptors& c) const {
    o << "(stages=" << Hex(host::to_bits(c.stages)) << ", layout=" << Hex(c.layout.handle)
      << ", param=" << c.layout_param << ", table=" << Hex(c.table.handle) << ", binding=" << c.binding
      << ", array_offset=" << c.array_offset << ", type=" << static_cast<uint32_t>(c.type)
      << ", count=" << c.count << ", [";
    for (size_t i = 0; i < c.descriptors.size(); ++i) o << (i ? ", " : "") << DescriptorText(c.descriptors[i]);
    o << "])";
  }
  void operator()(const cmd::BindDescriptorTables& c) const {
    o << "(stages=" << Hex(host::to_bits(c.stages)) << ", layout=" << Hex(c.layout.handle)
      << ", first=" << c.first << ", " << Handles(c.tables) << ")";
  }
  void operator()(const cmd::BindIndexBuffer& c) const {
    o << "(" << Hex(c.buffer.handle) << ", offset=" << c.offset << ", index_size=" << c.index_size << ")";
  }
  void operator()(const cmd::BindVertexBuffers& c) const {
    o << "(first=" << c.first << ", " << Handles(c.buffers) << ")";
  }
  void operator()(const cmd::Draw& c) const {
    o << "(" << c.vertex_count << ", " << c.instance_count << ", " << c.first_vertex << ", " << c.first_instance
      << ")";
  }
  void operator()(const cmd::DrawIndexed& c) const {
    o << "(" << c.index_count << ", " << c.instance_count << ", " << c.first_index << ", " << c.vertex_offset
      << ", " << c.first_instance << ")";
  }
  void operator()(const cmd::Dispatch& c) const { o << "(" << c.x << ", " << c.y << ", " << c.z << ")"; }
  void operator()(const cmd::DispatchMesh& c) const { o << "(" << c.x << ", " << c.y << ", " << c.z << ")"; }
  void operator()(const cmd::DrawOrDispatchIndirect& c) const {
    o << "(type=" << static_cast<uint32_t>(c.type) << ", " << Hex(c.buffer.handle) << ", offset=" << c.offset
      << ", draw_count=" << c.draw_count << ", stride=" << c.stride << ")";
  }
};

// Maps each command type to its host name. The views refer to string literals, so they stay valid
// after the command itself is gone.
struct NameOf {
  std::string_view operator()(const cmd::BeginRenderPass&) const { return "begin_render_pass"; }
  std::string_view operator()(const cmd::EndRenderPass&) const { return "end_render_pass"; }
  std::string_view operator()(const cmd::BindRenderTargetsAndDepthStencil&) const {
    return "bind_render_targets_and_depth_stencil";
  }
  std::string_view operator()(const cmd::BindPipeline&) const { return "bind_pipeline"; }
  std::string_view operator()(const cmd::BindPipelineStates&) const { return "bind_pipeline_states"; }
  std::string_view operator()(const cmd::BindViewports&) const { return "bind_viewports"; }
  std::string_view operator()(const cmd::BindScissorRects&) const { return "bind_scissor_rects"; }
  std::string_view operator()(const cmd::PushConstants&) const { return "push_constants"; }
  std::string_view operator()(const cmd::PushDescriptors&) const { return "push_descriptors"; }
  std::string_view operator()(const cmd::BindDescriptorTables&) const { return "bind_descriptor_tables"; }
  std::string_view operator()(const cmd::BindIndexBuffer&) const { return "bind_index_buffer"; }
  std::string_view operator()(const cmd::BindVertexBuffers&) const { return "bind_vertex_buffers"; }
  std::string_view operator()(const cmd::Draw&) const { return "draw"; }
  std::string_view operator()(const cmd::DrawIndexed&) const { return "draw_indexed"; }
  std::string_view operator()(const cmd::Dispatch&) const { return "dispatch"; }
  std::string_view operator()(const cmd::DispatchMesh&) const { return "dispatch_mesh"; }
  std::string_view operator()(const cmd::DrawOrDispatchIndirect&) const { return "draw_or_dispatch_indirect"; }
};

}  // namespace

std::string_view CommandName(const Command& command) { return std::visit(NameOf{}, command); }

// The name goes first and Describe adds the parentheses, so a dispatch of 8, 4, 1 becomes
// "dispatch(8, 4, 1)".
std::string ToString(const Command& command) {
  std::ostringstream o;
  o << CommandName(command);
  std::visit(Describe{o}, command);
  return o.str();
}

void PrintTo(const Command& command, std::ostream* os) { *os << ToString(command); }

}  // namespace vantor::testhost
