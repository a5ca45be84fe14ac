#pragma once
// Render targets, render passes, viewports and scissor rectangles.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/enums.hpp"
#include "host/handles.hpp"

namespace vantor::host {

// One render target of a render pass: 32 bytes, the view first.
struct render_pass_render_target_desc {
  resource_view view = {};
  render_pass_load_op load_op = render_pass_load_op::load;
  render_pass_store_op store_op = render_pass_store_op::store;
  float clear_color[4] = {};
};

// The depth-stencil target of a render pass, the view first.
struct render_pass_depth_stencil_desc {
  resource_view view = {};
  render_pass_load_op depth_load_op = render_pass_load_op::load;
  render_pass_store_op depth_store_op = render_pass_store_op::store;
  render_pass_load_op stencil_load_op = render_pass_load_op::load;
  render_pass_store_op stencil_store_op = render_pass_store_op::store;
  float clear_depth = 0.0f;
  uint8_t clear_stencil = 0;
};

// 24 bytes: x, y, width, height, minimum and maximum depth.
struct viewport {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float min_depth = 0.0f;
  float max_depth = 1.0f;

  friend constexpr bool operator==(const viewport&, const viewport&) noexcept = default;
};

// 16 bytes: left, top, right, bottom.
struct rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  friend constexpr bool operator==(const rect&, const rect&) noexcept = default;
};

static_assert(sizeof(render_pass_render_target_desc) == 32 && offsetof(render_pass_render_target_desc, view) == 0);
static_assert(sizeof(render_pass_depth_stencil_desc) == 32 && offsetof(render_pass_depth_stencil_desc, view) == 0);
static_assert(sizeof(viewport) == 24 && offsetof(viewport, min_depth) == 16);
static_assert(sizeof(rect) == 16 && offsetof(rect, bottom) == 12);
static_assert(std::is_trivially_copyable_v<render_pass_render_target_desc> &&
              std::is_trivially_copyable_v<render_pass_depth_stencil_desc>);

}  // namespace vantor::host
