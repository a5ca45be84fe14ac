#pragma once
// Sizes of a test run that the environment may change.
#include <cstdlib>

namespace vantor::test_support {

// The positive integer in the environment variable `name`, or `fallback` when
// it is unset, not a number or not above 0.
inline int PositiveFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

}  // namespace vantor::test_support
