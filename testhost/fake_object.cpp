#include "testhost/fake_object.hpp"

#include <atomic>

namespace vantor::testhost {

uint64_t NextHandle() {
  // Handles look like addresses (16-byte steps) and start well above 0, so
  // that a value that went through a wrong conversion is easy to tell apart.
  static std::atomic<uint64_t> next{0x10000};
  return next.fetch_add(0x10, std::memory_order_relaxed);
}

}  // namespace vantor::testhost
