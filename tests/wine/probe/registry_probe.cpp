// A minimal member of the add-on family for the registry tests under Wine: it
// attaches PipelineUtil when loaded and detaches it when unloaded, and lets
// the test add a create_pipeline callback that only this copy wants. Built
// once and loaded under two file names, so that two modules with their own
// code and statics share one process.
#include <windows.h>

#include <cstdint>

#include "binding/host_binding.hpp"
#include "utils/per_thread.hpp"
#include "utils/pipeline/pipeline.hpp"

namespace {

namespace host = vantor::host;
namespace pipeline = vantor::utils::pipeline;

bool ProbeCreate(host::Device*, host::pipeline_layout, uint32_t, const host::pipeline_subobject*) { return false; }

}  // namespace

extern "C" {

__declspec(dllexport) void ProbeWantCreatePipeline(int on) {
  if (on != 0) {
    pipeline::AddCreateCallback(&ProbeCreate);
  } else {
    pipeline::RemoveCreateCallback(&ProbeCreate);
  }
}

// The shared block this copy works on.
__declspec(dllexport) void* ProbeSharedPipelines() { return pipeline::SharedData(); }

// Whether this copy finds a record of the pipeline.
__declspec(dllexport) int ProbeHasPipeline(uint64_t handle) {
  return pipeline::GetShaderDetails(host::pipeline{handle}) != nullptr ? 1 : 0;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    vantor::binding::OwnModule(module);
    pipeline::EnableShaderHashing();
    pipeline::Attach(1);
  } else if (reason == DLL_PROCESS_DETACH) {
    pipeline::RemoveCreateCallback(&ProbeCreate);
    pipeline::Attach(0);
    vantor::utils::FreePerThreadObjects();
  }
  return TRUE;
}

}  // extern "C"
