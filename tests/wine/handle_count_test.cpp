// Loading and unloading the add-on again and again leaves the process with
// the handles it had: every mapping, event and thread of a cycle is closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "testhost/testhost.hpp"
#include "tests/wine/wine_paths.hpp"

namespace {

using vantor::testhost::TestHost;
using vantor::wine_tests::AddonPath;

// The process's handles. Wine's GetProcessHandleCount reports 0, so when it
// does, the system's handle table is counted for this process instead.
struct HandleEntry {
  ULONG owner_pid;
  BYTE object_type;
  BYTE flags;
  USHORT value;
  void* object;
  ULONG access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

DWORD HandleCount() {
  DWORD count = 0;
  EXPECT_TRUE(::GetProcessHandleCount(::GetCurrentProcess(), &count));
  if (count != 0) return count;
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  std::vector<uint8_t> buffer(1 << 16);
  constexpr ULONG kSystemHandleInformation = 16;
  LONG status = 0;
  for (int i = 0; i < 16; ++i) {
    ULONG needed = 0;
    status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status != static_cast<LONG>(0xC0000004)) break;  // STATUS_INFO_LENGTH_MISMATCH
    buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
  }
  if (status != 0) return 0;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  const DWORD pid = ::GetCurrentProcessId();
  for (ULONG i = 0; i < table->count; ++i) count += table->entries[i].owner_pid == pid ? 1 : 0;
  return count;
}

bool LoadAndUnload() {
  TestHost host;
  HMODULE module = ::LoadLibraryW(AddonPath().c_str());
  if (module == nullptr) return false;
  return ::FreeLibrary(module) != 0 && host.registrations().empty();
}

TEST(WineAddonHandles, TwentyLoadsAndUnloadsLeaveTheHandleCountWhereItStarted) {
  // One cycle first: what the loader and Wine keep after the first load of a
  // DLL stays for the process, not per cycle.
  ASSERT_TRUE(LoadAndUnload());
  const DWORD before = HandleCount();
  ASSERT_GT(before, 0u) << "GetProcessHandleCount reports no handles";
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(LoadAndUnload()) << "cycle " << i;
  EXPECT_EQ(HandleCount(), before) << "handles before the cycles: " << before;
}

}  // namespace
