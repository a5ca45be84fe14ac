/*
 * Runs the host binding against simulated modules and an in-process test host, covering the search
 * for the host, calls to exports that are missing, and first use from several threads. The binding
 * remembers the host module and the add-on's own module beyond a single test, so the fixture
 * clears that state before and after each one. The order in which a test creates its modules
 * matters, because the search answers with the first match.
 */
#include "binding/host_binding.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/platform.hpp"
#include "platform/posix/simulated_lookups.hpp"
#include "testhost/testhost.hpp"

namespace {

using vantor::testhost::HostExports;
namespace binding = vantor::binding;
namespace platform = vantor::platform;

class HostBinding : public ::testing::Test {
 protected:
  void SetUp() override { binding::ResetForTesting(); }
  void TearDown() override { binding::ResetForTesting(); }
};

// A module that is not the host: it lacks one of the registration exports.
struct SimulatedModule {
  explicit SimulatedModule(std::map<std::string, void*> exports)
      : handle(platform::RegisterSimulatedModule(L"other.dll", std::move(exports))) {}
  // Leaving scope takes the module off the list, so the lifetime of this object decides what a
  // search can see.
  ~SimulatedModule() { platform::UnregisterSimulatedModule(handle); }
  platform::ModuleHandle handle;
};

TEST_F(HostBinding, NoHostModuleIsNotFoundAndNotCached) {
  EXPECT_EQ(binding::FindHostModule(), nullptr);
  // "Not found" is not remembered: a host that appears later is found.
  vantor::testhost::TestHost test_host;
  EXPECT_NE(binding::FindHostModule(), nullptr);
}

TEST_F(HostBinding, HostIsFirstModuleExportingBothRegistrationFunctions) {
  auto exports = HostExports();
  // The two partial modules come first, so a search content with either export alone would stop at
  // one of them.
  SimulatedModule register_only({{"ReShadeRegisterAddon", exports["ReShadeRegisterAddon"]}});
  SimulatedModule unregister_only({{"ReShadeUnregisterAddon", exports["ReShadeUnregisterAddon"]}});
  SimulatedModule first_host({{"ReShadeRegisterAddon", exports["ReShadeRegisterAddon"]},
                              {"ReShadeUnregisterAddon", exports["ReShadeUnregisterAddon"]}});
  vantor::testhost::TestHost second_host;
  EXPECT_EQ(binding::FindHostModule(), first_host.handle);
}

TEST_F(HostBinding, FoundHostIsCached) {
  auto first = std::make_unique<vantor::testhost::TestHost>();
  const auto found = binding::FindHostModule();
  ASSERT_NE(found, nullptr);
  // The module list changes so that a new search would answer another module:
  // the first host leaves and a second one is there. The cached answer stays.
  auto exports = HostExports();
  SimulatedModule other_host({{"ReShadeRegisterAddon", exports["ReShadeRegisterAddon"]},
                              {"ReShadeUnregisterAddon", exports["ReShadeUnregisterAddon"]}});
  // Distinct handles let the last check tell the cached answer from a new search, which could find
  // only other_host once the first host is gone.
  ASSERT_NE(other_host.handle, found);
  first.reset();
  EXPECT_EQ(binding::FindHostModule(), found);
}

TEST_F(HostBinding, OnlyTheFirst1024ModulesAreSearched) {
  // Held by pointer because a growing vector of SimulatedModule would copy its elements and
  // destroy the old ones, unregistering modules that must stay listed.
  std::vector<std::unique_ptr<SimulatedModule>> fillers;
  for (int i = 0; i < 1024; ++i) fillers.push_back(std::make_unique<SimulatedModule>(std::map<std::string, void*>{}));
  vantor::testhost::TestHost late_host;  // module number 1025
  EXPECT_EQ(binding::FindHostModule(), nullptr);
  // One filler less moves the host from place 1025 to 1024, the last place searched.
  fillers.pop_back();
  EXPECT_NE(binding::FindHostModule(), nullptr);
}

TEST_F(HostBinding, MissingExportsMakeCallsNoOpsOrNotFound) {
  vantor::testhost::Options options;
  // Both registration exports stay available, so the module still counts as the host and only the
  // calls below lack their target.
  options.missing_exports = {"ReShadeLogMessage", "ReShadeGetConfigValue", "ReShadeSetConfigValue",
                             "ReShadeGetImGuiFunctionTable", "ReShadeRegisterEvent"};
  vantor::testhost::TestHost test_host(options);
  // Set on the host directly: if it still reads 1 at the end, the binding's write of 2 never
  // arrived.
  test_host.SetConfig("vantor", "Key", "1");
  binding::OwnModule(reinterpret_cast<void*>(0x1234));

  binding::LogMessage(vantor::host::LogLevel::info, "not delivered");
  binding::SetConfigValue("vantor", "Key", "2");
  binding::RegisterEvent(0u, reinterpret_cast<void*>(&HostExports));
  char buffer[31] = {};
  size_t size = sizeof(buffer);
  EXPECT_FALSE(binding::GetConfigValue("vantor", "Key", buffer, &size));
  EXPECT_EQ(binding::GetImGuiFunctionTable(vantor::host::kImGuiVersion), nullptr);

  EXPECT_TRUE(test_host.log().empty());
  EXPECT_EQ(test_host.GetConfig("vantor", "Key"), "1");
  EXPECT_TRUE(test_host.handlers().empty());
  // The exports that exist still work.
  EXPECT_TRUE(binding::RegisterAddon(binding::OwnModule(), 18));
  EXPECT_TRUE(test_host.IsRegistered(reinterpret_cast<void*>(0x1234)));
}

TEST_F(HostBinding, ConfigurationValuesRoundTripThroughTheHost) {
  vantor::testhost::TestHost test_host;
  binding::SetConfigValue("vantor-preset1", "GammaFix", "2.4");
  size_t length = 0;
  // A null buffer asks for the length alone, which is 3 for "2.4" because no terminator is
  // counted.
  ASSERT_TRUE(binding::GetConfigValue("vantor-preset1", "GammaFix", nullptr, &length));
  EXPECT_EQ(length, 3u);
  char buffer[31] = {};
  size_t size = sizeof(buffer);
  ASSERT_TRUE(binding::GetConfigValue("vantor-preset1", "GammaFix", buffer, &size));
  EXPECT_STREQ(buffer, "2.4");
  size = sizeof(buffer);
  EXPECT_FALSE(binding::GetConfigValue("vantor-preset1", "Missing", buffer, &size));
}

TEST_F(HostBinding, OwnModuleIsRememberedFromFirstRequest) {
  EXPECT_EQ(binding::OwnModule(), nullptr);
  EXPECT_EQ(binding::OwnModule(reinterpret_cast<void*>(0x10)), reinterpret_cast<void*>(0x10));
  // The first non-null pointer wins, so 0x10 stays although 0x20 is passed. The earlier call
  // without an argument did not fix null as the answer.
  EXPECT_EQ(binding::OwnModule(reinterpret_cast<void*>(0x20)), reinterpret_cast<void*>(0x10));
  EXPECT_EQ(binding::OwnModule(), reinterpret_cast<void*>(0x10));
}

TEST_F(HostBinding, ConcurrentFirstUseResolvesEachExportOnce) {
  vantor::testhost::TestHost test_host;
  binding::OwnModule(reinterpret_cast<void*>(0x1));
  // Finding the host beforehand leaves the lookup of the log export as the step the threads race
  // for.
  ASSERT_NE(binding::FindHostModule(), nullptr);
  const uint64_t lookups_before = platform::SimulatedExportLookups("ReShadeLogMessage");
  // Eight threads released together make the first use of the export.
  std::atomic<int> waiting{8};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&waiting] {
      // Each thread counts itself down and then spins until the count is 0, so none logs before
      // all eight are running.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int i = 0; i < 100; ++i) binding::LogMessage(vantor::host::LogLevel::debug, "x");
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 100 messages: none may be lost while the export is still being resolved.
  EXPECT_EQ(test_host.log().size(), 800u);
  EXPECT_EQ(platform::SimulatedExportLookups("ReShadeLogMessage") - lookups_before, 1u);
}

}  // namespace
