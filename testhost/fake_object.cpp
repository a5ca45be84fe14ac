#include "testhost/fake_object.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "testhost/unused_slots.hpp"

namespace vantor::testhost {

uint64_t NextHandle() {
  // Handles look like addresses (16-byte steps) and start well above 0, so
  // that a value that went through a wrong conversion is easy to tell apart.
  static std::atomic<uint64_t> next{0x10000};
  return next.fetch_add(0x10, std::memory_order_relaxed);
}

void WrongSlot(const char* interface_name, int slot, const char* method) {
  std::fprintf(stderr, "wrong slot: %s slot %d (%s) called: not a method the add-on uses\n", interface_name, slot,
               method);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vantor::testhost
