#pragma once
// Raising host events in tests: calls every handler registered for an event,
// in registration order, with that event's signature.
//
//   testhost::Fire<host::Event::init_device>(host, &device);
//   bool skip = testhost::Fire<host::Event::dispatch>(host, &cmd_list, 8u, 8u, 1u);
//
// For an event whose handlers return bool the result is true when any handler
// returned true; every handler is called either way, as the host does.
// Handlers that change in/out arguments (create_pipeline_layout) see the
// changes of the handlers before them.
#include <type_traits>
#include <vector>

#include "host/events.hpp"
#include "testhost/testhost.hpp"

namespace vantor::testhost {

template <host::Event E, class... A>
auto Fire(const TestHost& host, A&&... args) {
  using Traits = host::EventTraits<E>;
  using Handler = typename Traits::Handler;
  static_assert(std::is_invocable_v<typename Traits::Signature&, A&...>,
                "arguments do not match the event's handler signature");
  // A copy of the list: a handler may register or unregister handlers.
  const std::vector<void*> handlers = host.Handlers(static_cast<uint32_t>(E));
  if constexpr (std::is_void_v<typename Traits::Result>) {
    for (void* h : handlers) reinterpret_cast<Handler>(h)(args...);
  } else {
    bool any = false;
    for (void* h : handlers) any = reinterpret_cast<Handler>(h)(args...) || any;
    return any;
  }
}

}  // namespace vantor::testhost
