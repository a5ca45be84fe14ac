#pragma once
// The bytes the process's allocator has handed out and not taken back: the
// sanitizer's own count under AddressSanitizer or ThreadSanitizer (their
// allocators replace malloc's bookkeeping), glibc's otherwise
// (its small blocks and the large ones it maps on their own).
#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTOR_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTOR_SANITIZER_ALLOCATOR 1
#endif
#endif

#if defined(VANTOR_SANITIZER_ALLOCATOR)
// Declared here: GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vantor::test_support {

inline size_t HeapInUse() {
#if defined(VANTOR_SANITIZER_ALLOCATOR)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // the small blocks and the mmapped ones
#endif
}

}  // namespace vantor::test_support
