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
#include <utility>
#include <vector>

#include "host/events.hpp"
#include "testhost/exposed.hpp"
#include "testhost/testhost.hpp"

namespace vantor::testhost {

// An argument as the host hands it over: host objects as Exposed() makes them,
// everything else as it is (references stay references).
template <class T>
decltype(auto) AsHostArgument(T&& argument) {
  using Value = std::remove_cvref_t<T>;
  if constexpr (std::is_pointer_v<Value> && std::is_base_of_v<host::ApiObject, std::remove_pointer_t<Value>>) {
    return Exposed(argument);
  } else {
    return std::forward<T>(argument);
  }
}

template <host::Event E, class... A>
auto Fire(const TestHost& host, A&&... args) {
  using Traits = host::EventTraits<E>;
  using Handler = typename Traits::Handler;
  static_assert(std::is_invocable_v<typename Traits::Signature&, A&...>,
                "arguments do not match the event's handler signature");
  // A copy of the list: a handler may register or unregister handlers.
  const std::vector<void*> handlers = host.Handlers(static_cast<uint32_t>(E));
  if constexpr (std::is_void_v<typename Traits::Result>) {
    for (void* h : handlers) reinterpret_cast<Handler>(h)(AsHostArgument(args)...);
  } else {
    bool any = false;
    for (void* h : handlers) any = reinterpret_cast<Handler>(h)(AsHostArgument(args)...) || any;
    return any;
  }
}

}  // namespace vantor::testhost
