#pragma once
// The objects the test host hands to the add-on. Natively that is the fake
// itself. In the Windows build it is an object of vantor-msvc-host.dll: the
// host's interface compiled for the MSVC ABI, as the real host is, whose
// methods forward to the fake (testhost/msvc_host). The add-on then reaches
// every host method through the real host's calling conventions, and a slot or
// return convention of src/host that differs from the host's fails the test.
//
// Every place that passes a fake to the add-on (Fire, DrawOverlays) passes
// Exposed(fake); the fakes forget their host object when they are destroyed.
#include "host/imgui_table.hpp"
#include "host/interfaces.hpp"

namespace vantor::testhost {

host::Device* Exposed(host::Device* fake);
host::CommandList* Exposed(host::CommandList* fake);
host::CommandQueue* Exposed(host::CommandQueue* fake);
host::Swapchain* Exposed(host::Swapchain* fake);
host::EffectRuntime* Exposed(host::EffectRuntime* fake);

// Drops the host object of a fake that is being destroyed.
void ForgetExposed(const host::ApiObject* fake);

// The ImGui table the add-on is handed for `table`: the table itself natively;
// in the Windows build the MSVC-ABI table whose entries forward to it.
const host::ImGuiFunctionTable* ExposedImGuiTable(const host::ImGuiFunctionTable* table);

// Whether objects go through the MSVC-ABI host (the Windows build).
bool ThroughMsvcHost();

}  // namespace vantor::testhost
