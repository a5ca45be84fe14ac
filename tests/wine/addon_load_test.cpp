// Loads the real vantor-halcyon2.addon64 into this process, whose executable
// exports the test host's functions as the real host does.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testhost/testhost.hpp"
#include "tests/wine/wine_paths.hpp"

namespace {

using vantor::testhost::TestHost;

using vantor::wine_tests::AddonPath;

TEST(WineAddon, LoadsRegistersWithVersion18AndUnregistersOnUnload) {
  TestHost host;
  HMODULE module = ::LoadLibraryW(AddonPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  ASSERT_EQ(host.registrations().size(), 1u);
  EXPECT_EQ(host.registrations()[0].api_version, 18u);
  EXPECT_EQ(host.registrations()[0].module, static_cast<void*>(module));
  EXPECT_EQ(host.calls().at(0), "ReShadeRegisterAddon(18)");
  EXPECT_EQ(host.calls().at(1), "ReShadeGetImGuiFunctionTable(19250)");

  auto* name = reinterpret_cast<const char* const*>(::GetProcAddress(module, "NAME"));
  auto* description = reinterpret_cast<const char* const*>(::GetProcAddress(module, "DESCRIPTION"));
  ASSERT_NE(name, nullptr);
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(*name, "Vantor");
  EXPECT_STREQ(*description, "Vantor for Halcyon 2");

  ASSERT_TRUE(::FreeLibrary(module));
  EXPECT_TRUE(host.registrations().empty());
  EXPECT_TRUE(host.handlers().empty());
  EXPECT_TRUE(host.overlays().empty());
}

TEST(WineAddon, RefusedRegistrationOrMissingImGuiTableFailsTheLoadSilently) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "host refuses version 18" : "host returns no ImGui table");
    TestHost host;
    if (variant == 0) host.options().refused_versions = {18};
    else host.options().null_imgui_table = true;
    HMODULE module = ::LoadLibraryW(AddonPath().c_str());
    EXPECT_EQ(module, nullptr);
    if (module != nullptr) ::FreeLibrary(module);
    EXPECT_TRUE(host.log().empty());
    EXPECT_TRUE(host.registrations().empty());
    EXPECT_TRUE(host.handlers().empty());
    EXPECT_TRUE(host.overlays().empty());
  }
}

}  // namespace
