#include "utils/per_thread.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace vantor::utils {

namespace {

struct Owned {
  void* object;
  void (*destroy)(void*);
};

std::atomic<uint64_t> generation{1};

std::mutex& ListMutex() {
  static std::mutex* mutex = new std::mutex();  // never destroyed: used until the module goes
  return *mutex;
}
std::vector<Owned>& List() {
  static std::vector<Owned>* list = new std::vector<Owned>();
  return *list;
}

}  // namespace

namespace per_thread_detail {

uint64_t Generation() noexcept { return generation.load(std::memory_order_acquire); }

void Adopt(void* object, void (*destroy)(void*)) {
  std::lock_guard lock(ListMutex());
  List().push_back({object, destroy});
}

}  // namespace per_thread_detail

void FreePerThreadObjects() {
  std::vector<Owned> owned;
  {
    std::lock_guard lock(ListMutex());
    owned.swap(List());
    generation.fetch_add(1, std::memory_order_acq_rel);
  }
  for (const Owned& o : owned) o.destroy(o.object);
}

}  // namespace vantor::utils
