#pragma once
// Shared by the fuzz targets.
#include <cstdio>
#include <cstdlib>

// A broken invariant ends the run with its text, which libFuzzer reports as a finding.
#define Require(condition)                                                                            \
  do {                                                                                                \
    if (!(condition)) {                                                                               \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__);        \
      std::abort();                                                                                   \
    }                                                                                                 \
  } while (false)
