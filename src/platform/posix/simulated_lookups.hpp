#pragma once
// A count kept by the native backend's simulated modules, for tests of code
// that must look an export up only once.
#include <cstdint>
#include <string>

namespace vantor::platform {

// How many times FindExport was asked for `name`, in any module, since the process started.
uint64_t SimulatedExportLookups(const std::string& name);

}  // namespace vantor::platform
