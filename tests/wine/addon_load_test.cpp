// Loads the real vantor-halcyon2.addon64 into this process, whose executable
// exports the test host's functions as the real host does.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "game/version.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/wine_paths.hpp"

namespace {

using vantor::testhost::TestHost;

using vantor::wine_tests::AddonPath;

// The host object must exist before the DLL loads, because the add-on registers itself while
// LoadLibraryW is still running. Once the load returns, the host's records already show what the
// add-on did.
TEST(WineAddon, LoadsRegistersWithVersion18AndUnregistersOnUnload) {
  TestHost host;
  HMODULE module = ::LoadLibraryW(AddonPath().c_str());
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
  // Fatal on purpose: the next lines index element 0, which would be out of range in an empty
  // list.
  ASSERT_EQ(host.registrations().size(), 1u);
  EXPECT_EQ(host.registrations()[0].api_version, 18u);
  EXPECT_EQ(host.registrations()[0].module, static_cast<void*>(module));
  EXPECT_EQ(host.calls().at(0), "ReShadeRegisterAddon(18)");
  EXPECT_EQ(host.calls().at(1), "ReShadeGetImGuiFunctionTable(19250)");

  // GetProcAddress on an exported variable gives the variable's address, not its value. NAME is
  // itself a pointer to text, so the result has one more level and is dereferenced once below.
  auto* name = reinterpret_cast<const char* const*>(::GetProcAddress(module, "NAME"));
  auto* description = reinterpret_cast<const char* const*>(::GetProcAddress(module, "DESCRIPTION"));
  ASSERT_NE(name, nullptr);
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(*name, "Vantor");
  EXPECT_STREQ(*description, "Vantor for Halcyon 2");

  // Drops the reference this test took, so the DLL detaches before the host's lists are checked.
  // NAME and DESCRIPTION lie in the module and can't be read after this.
  ASSERT_TRUE(::FreeLibrary(module));
  EXPECT_TRUE(host.registrations().empty());
  EXPECT_TRUE(host.handlers().empty());
  EXPECT_TRUE(host.overlays().empty());
}

// The version this build was made as (the project version and git description)
// is the DLL's first log line and its version resource, as Windows reads it.
TEST(WineAddon, AttachLogLineAndVersionResourceNameTheBuiltVersion) {
  const std::string version(vantor::game::Version());
  {
    TestHost host;
    HMODULE module = ::LoadLibraryW(AddonPath().c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
    ASSERT_FALSE(host.log().empty());
    EXPECT_EQ(host.log()[0].text, "addon::Entry(Vantor " + version + " attached)");
    ASSERT_TRUE(::FreeLibrary(module));
  }

  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(AddonPath().c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource: " << ::GetLastError();
  std::vector<char> data(size);
  ASSERT_TRUE(::GetFileVersionInfoW(AddonPath().c_str(), 0, size, data.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  unsigned major = 0, minor = 0, patch = 0;
  // Reads just the three leading numbers. With "1.2.3-4-gabc" it stops after the 3 and still
  // returns 3, so a git suffix is accepted here.
  ASSERT_EQ(std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &patch), 3);
  // The fixed block packs two 16-bit numbers into each DWORD: version 1.2.3 has dwFileVersionMS
  // 0x00010002 and 3 in the high word of dwFileVersionLS.
  EXPECT_EQ(HIWORD(fixed->dwFileVersionMS), major);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionMS), minor);
  EXPECT_EQ(HIWORD(fixed->dwFileVersionLS), patch);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  // Unlike the numeric fields, the strings must hold the complete version, suffix included.
  // 040904B0 is the table for US English in Unicode.
  for (const wchar_t* key : {L"\\StringFileInfo\\040904B0\\FileVersion", L"\\StringFileInfo\\040904B0\\ProductVersion"}) {
    wchar_t* text = nullptr;
    ASSERT_TRUE(::VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&text), &length)) << "no string value";
    EXPECT_EQ(std::wstring(text), std::wstring(version.begin(), version.end()));
  }
}

TEST(WineAddon, RefusedRegistrationOrMissingImGuiTableFailsTheLoadSilently) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant == 0 ? "host refuses version 18" : "host returns no ImGui table");
    TestHost host;
    // The add-on asks for both during the load, so the refusal has to be set up before
    // LoadLibraryW.
    if (variant == 0) host.options().refused_versions = {18};
    else host.options().null_imgui_table = true;
    HMODULE module = ::LoadLibraryW(AddonPath().c_str());
    EXPECT_EQ(module, nullptr);
    // A module left loaded would spoil the next round: LoadLibraryW would just raise its reference
    // count and not run the attach code again.
    if (module != nullptr) ::FreeLibrary(module);
    EXPECT_TRUE(host.log().empty());
    EXPECT_TRUE(host.registrations().empty());
    EXPECT_TRUE(host.handlers().empty());
    EXPECT_TRUE(host.overlays().empty());
  }
}

}  // namespace
