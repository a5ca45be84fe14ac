#pragma once
// Whether the add-on under test was built with its replacement programs
// (tests/wine/CMakeLists.txt says): without them it replaces and pushes
// nothing, and the tests expect that instead.
#ifndef VANTOR_BUILT_WITH_PROGRAMS
#error "tests/wine/CMakeLists.txt says whether the add-on was built with its programs"
#endif

namespace vantor::wine_tests {

inline constexpr bool kBuiltWithPrograms = VANTOR_BUILT_WITH_PROGRAMS != 0;

}  // namespace vantor::wine_tests
