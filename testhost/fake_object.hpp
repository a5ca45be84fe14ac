#pragma once
// What every fake host object shares: private-data slots, a settable native
// object, and unique handles.
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/interfaces.hpp"
#include "testhost/exposed.hpp"

namespace vantor::testhost {

// A new handle value: unique within the process and never 0, so a handle
// of one fake object is never mistaken for another's, even across devices.
uint64_t NextHandle();

// Implements the private-data slots and get_native() of a host interface.
template <class Interface>
class FakeObject : public Interface {
 public:
  using Interface::get_private_data;  // keep the typed helpers visible

  uint64_t get_native() const override { return native_; }
  void get_private_data(const host::Guid& id, uint64_t* data) const override {
    std::lock_guard lock(private_mutex_);
    ++private_reads_;
    const auto it = private_data_.find(id);
    *data = it == private_data_.end() ? 0 : it->second;
  }
  void set_private_data(const host::Guid& id, uint64_t data) override {
    std::lock_guard lock(private_mutex_);
    if (data == 0)
      private_data_.erase(id);
    else
      private_data_[id] = data;
  }

  // Value get_native() answers (tests play the native object with it).
  void SetNative(uint64_t native) { native_ = native; }
  // Number of get_private_data calls so far (hot paths that should not look).
  uint64_t PrivateDataReads() const {
    std::lock_guard lock(private_mutex_);
    return private_reads_;
  }
  // Number of slots holding a non-zero value, to check that the add-on
  // cleared what it stored.
  size_t PrivateDataCount() const {
    std::lock_guard lock(private_mutex_);
    return private_data_.size();
  }
  // The identifiers of the slots holding a non-zero value, in no order.
  std::vector<host::Guid> PrivateDataIds() const {
    std::lock_guard lock(private_mutex_);
    std::vector<host::Guid> ids;
    for (const auto& [id, value] : private_data_) ids.push_back(id);
    return ids;
  }

 protected:
  FakeObject() = default;
  ~FakeObject() { ForgetExposed(this); }

 private:
  mutable std::mutex private_mutex_;
  std::unordered_map<host::Guid, uint64_t> private_data_;
  mutable uint64_t private_reads_ = 0;
  uint64_t native_ = NextHandle();
};

}  // namespace vantor::testhost
