#pragma once
// The Dear ImGui function table (version 19250) that the host hands out. The
// overlay calls ImGui only through this table; its entries are added as the
// overlay code needs them, each as a plain function pointer.
#include <cstdint>

namespace vantor::host {

struct ImGuiFunctionTable {
  // Placeholder so the table has a defined layout before the overlay adds its
  // entry points; tests compare it to tell tables apart.
  uint32_t version = 0;
};

}  // namespace vantor::host
