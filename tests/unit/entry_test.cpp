/*
 * Loads the add-on into a simulated host and checks what attaching and detaching leave there, then
 * checks the simulated host's own config store. The load tests build a TestHost first and then a
 * NativeAddon, whose Load runs the attach against that host; the host's lists of calls, log lines,
 * registrations, handlers and overlays are the evidence. The injected shader block is global to
 * the process, so a test environment copies it before the first test can attach. The config tests
 * use a file on disk and remove it at the end.
 */
#include "addon/entry.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "game/display_peak.hpp"
#include "game/replacement_shaders.hpp"
#include "game/shader_inject_data.hpp"
#include "game/version.hpp"
#include "mods/shader/shader.hpp"
#include "testhost/native_addon.hpp"
#include "testhost/testhost.hpp"

namespace {

using vantor::testhost::NativeAddon;
using vantor::testhost::Options;
using vantor::testhost::TestHost;

TEST(Entry, ExportsNameTheAddon) {
  EXPECT_STREQ(NAME, "Vantor");
  EXPECT_STREQ(DESCRIPTION, "Vantor for Halcyon 2");
}

TEST(Entry, AttachRegistersVersion18AndFetchesTheImGuiTable) {
  TestHost host;
  NativeAddon addon;
  ASSERT_TRUE(addon.Load());
  ASSERT_EQ(host.registrations().size(), 1u);
  EXPECT_EQ(host.registrations()[0].api_version, 18u);
  EXPECT_EQ(host.registrations()[0].module, addon.module());
  EXPECT_EQ(vantor::addon::ImGuiTable(), &host.imgui_table());
  // The assertion stops the test here if fewer than two calls were logged, which keeps the two
  // indexed reads below in range.
  ASSERT_GE(host.calls().size(), 2u);
  EXPECT_EQ(host.calls()[0], "ReShadeRegisterAddon(18)");
  EXPECT_EQ(host.calls()[1], "ReShadeGetImGuiFunctionTable(19250)");
  // The first line names the version the DLL was built as.
  ASSERT_FALSE(host.log().empty());
  EXPECT_EQ(host.log()[0].text, "addon::Entry(Vantor " + std::string(vantor::game::Version()) + " attached)");
  // The project's version number and the commit, as git describes it.
  EXPECT_TRUE(std::regex_match(std::string(vantor::game::Version()),
                               std::regex(R"(\d+\.\d+\.\d+(-g[0-9a-f]{7,40}(-dirty)?)?)")))
      << vantor::game::Version();

  // Unloading by hand, not through the destructor, lets the checks below look at the host after
  // the detach while it still exists.
  addon.Unload();
  EXPECT_TRUE(host.registrations().empty());
  EXPECT_TRUE(host.handlers().empty());
  EXPECT_TRUE(host.overlays().empty());
}

TEST(Entry, AttachTiesTheSubsystemsToTheGame) {
  TestHost host;
  NativeAddon addon;
  ASSERT_TRUE(addon.Load());
  // The display peak's handler, once among the init_swapchain handlers.
  const auto handlers = host.Handlers(static_cast<uint32_t>(vantor::host::Event::init_swapchain));
  // Other handlers may share this event, so the test counts matches instead of comparing the whole
  // list: 0 would mean the peak is not followed, 2 that it is handled twice per swapchain.
  EXPECT_EQ(std::count(handlers.begin(), handlers.end(), reinterpret_cast<void*>(&vantor::game::OnInitSwapchain)), 1);
  // The shader subsystem took the game's options.
  const vantor::mods::shader::Options& options = vantor::mods::shader::GetOptions();
  EXPECT_EQ(options.injection_register_index, static_cast<int32_t>(vantor::game::kShaderInjectRegister));
  EXPECT_EQ(options.injection_register_space, vantor::game::kShaderInjectSpace);
  EXPECT_TRUE(options.layout_filter);
  // A build without programs says so: the game's shaders stay.
  EXPECT_EQ(host.HasLogLine("addon::AttachGameWiring(built without replacement programs "
                            "(VANTOR_DXIL_PROGRAMS=OFF): the game's shaders stay unchanged)"),
            !vantor::game::HasReplacementPrograms());
  addon.Unload();
  EXPECT_TRUE(host.Handlers(static_cast<uint32_t>(vantor::host::Event::init_swapchain)).empty());
}

TEST(Entry, RefusedAttachLogsNothingAndLeavesNothingRegistered) {
  struct Case {
    const char* name;
    Options options;
  };
  Options refuse;
  // The attach asks for version 18, so refusing that number alone is enough to make it fail.
  refuse.refused_versions = {18};
  Options no_table;
  no_table.null_imgui_table = true;
  Options no_register;
  no_register.missing_exports = {"ReShadeGetImGuiFunctionTable"};
  const Case cases[] = {{"refuses version 18", refuse},
                        {"returns no ImGui table", no_table},
                        {"lacks the ImGui export", no_register}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own host, so nothing one refused attach left behind could hide in or leak
    // into the next case.
    TestHost host(c.options);
    NativeAddon addon;
    EXPECT_FALSE(addon.Load());
    EXPECT_TRUE(host.log().empty());
    EXPECT_TRUE(host.registrations().empty());
    EXPECT_TRUE(host.handlers().empty());
    EXPECT_TRUE(host.overlays().empty());
  }
}

TEST(Entry, ProcessWithoutHostRefusesToLoad) {
  NativeAddon addon;
  EXPECT_FALSE(addon.Load());
}

TEST(Entry, ThreadNotificationsAreAcceptedAndChangeNothing) {
  TestHost host;
  NativeAddon addon;
  ASSERT_TRUE(addon.Load());
  // Counted after the load, so one further host call made by either thread notification would
  // raise the number.
  const auto calls = host.calls().size();
  EXPECT_TRUE(vantor::addon::Entry(addon.module(), vantor::host::kThreadAttach));
  EXPECT_TRUE(vantor::addon::Entry(addon.module(), vantor::host::kThreadDetach));
  EXPECT_EQ(host.calls().size(), calls);
  EXPECT_EQ(host.registrations().size(), 1u);
}

// The injected block as the tests find it: after static initialisation, before
// any test (and so any attach) has run.
class BlockAtStart : public testing::Environment {
 public:
  void SetUp() override { std::memcpy(fields, &vantor::game::shader_injection, sizeof(fields)); }
  static inline float fields[vantor::game::kShaderInjectDataCount] = {};
};
// This initialiser runs before main, early enough for the test runner to call SetUp ahead of the
// first test. The runner takes ownership of the object and deletes it; the pointer is kept only to
// have something to initialise.
[[maybe_unused]] testing::Environment* const block_at_start = testing::AddGlobalTestEnvironment(new BlockAtStart);

// The injected block is what the composites read: until the attach loads the
// settings, nothing of the add-on has written it.
TEST(Entry, InjectedBlockIsAllZerosBeforeAttachAndFilledByIt) {
  for (uint32_t i = 0; i < vantor::game::kShaderInjectDataCount; ++i) {
    EXPECT_EQ(BlockAtStart::fields[i], 0.0f) << "field " << i;
  }
  TestHost host;
  NativeAddon addon;
  ASSERT_TRUE(addon.Load());
  EXPECT_EQ(vantor::game::shader_injection.toneMapPeakNits, 1000.0f);
  EXPECT_EQ(vantor::game::shader_injection.gammaFix, 2.4f);
}

TEST(TestHostConfig, ValuesSurviveARestartOfTheHost) {
  const std::string path = ::testing::TempDir() + "vantor-testhost-config.ini";
  // A file left by an interrupted run would otherwise supply values this test did not write.
  std::remove(path.c_str());
  Options options;
  options.config_path = path;
  {
    TestHost host(options);
    host.SetConfig("vantor", "SettingsMode", "0");
    host.SetConfig("vantor-preset2", "GammaFix", "2.2 with = sign");
  }
  TestHost restarted(options);
  EXPECT_EQ(restarted.GetConfig("vantor", "SettingsMode"), "0");
  EXPECT_EQ(restarted.GetConfig("vantor-preset2", "GammaFix"), "2.2 with = sign");
  EXPECT_EQ(restarted.GetConfig("vantor-preset1", "GammaFix"), std::nullopt);
  std::remove(path.c_str());
}

// A save replaces the file in one step: the file's name never leaves its folder
// (a save cut short between a removal and the rename would lose the file).
TEST(TestHostConfig, ASaveReplacesTheFileWithoutEverRemovingIt) {
  // mkdtemp replaces the six X characters inside the string itself, so the config path may be
  // built from the folder only after this call.
  std::string folder = ::testing::TempDir() + "vantor-save-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  Options options;
  options.config_path = folder + "/vantor.ini";
  {
    TestHost host(options);
    host.SetConfig("vantor", "SettingsMode", "0");  // the file exists from here on
    // The watch starts after the first save, so the events read below come from the second save
    // alone. With IN_NONBLOCK, read returns -1 instead of waiting when there are none; the loop
    // then runs zero times and the check for a replacement fails.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_TO), 0);
    host.SetConfig("vantor", "SettingsMode", "1");
    alignas(inotify_event) char events[4096];
    const ssize_t size = read(watch, events, sizeof(events));
    close(watch);
    bool removed = false, replaced = false;
    for (ssize_t at = 0; at < size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len != 0 && std::string(event->name) == "vantor.ini") {
        removed |= (event->mask & IN_DELETE) != 0;
        replaced |= (event->mask & IN_MOVED_TO) != 0;
      }
      // Records vary in length: a fixed header followed by len bytes of padded name. Stepping by
      // the header size alone would land inside a name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_FALSE(removed);
    EXPECT_TRUE(replaced);
  }
  EXPECT_EQ(TestHost(options).GetConfig("vantor", "SettingsMode"), "1");
  std::filesystem::remove_all(folder);
}

}  // namespace
