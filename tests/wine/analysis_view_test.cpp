// The real DLL under Wine: the page's "Analysis View" reaches the composites'
// pushed block (field 16) at the next dispatch on the command list and
// pipeline the game made before the choice, and nothing of it is ever saved:
// not after edits, preset switches, "Off" or "Reset All", and a restart of the
// add-on with the same configuration starts Off, although the file holds a
// value under its key.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "host/host.hpp"
#include "testhost/events.hpp"
#include "testhost/fake_command_list.hpp"
#include "testhost/fake_device.hpp"
#include "testhost/fake_game.hpp"
#include "testhost/shader_code.hpp"
#include "testhost/testhost.hpp"
#include "tests/wine/built_with_programs.hpp"
#include "tests/wine/settings_page.hpp"
#include "tests/wine/two_copies.hpp"
#include "tests/wine/wine_paths.hpp"

namespace {

namespace host = vantor::host;
using host::Event;
using vantor::testhost::FakeCommandList;
using vantor::testhost::FakeDevice;
using vantor::testhost::Fire;
using vantor::testhost::Origin;
using vantor::testhost::TestHost;
using vantor::wine_tests::AddonPath;
using vantor::wine_tests::ConfigFileTest;
using vantor::wine_tests::ReadFile;
using vantor::wine_tests::SliderText;

using vantor::wine_tests::kBuiltWithPrograms;

constexpr uint32_t kComposite = 0x4227b675;
constexpr size_t kViewField = 16;

// The game's side: one device, one command list, the tone-map layout and a
// composite's pipeline, all made once and used for every dispatch.
class World {
 public:
  explicit World(TestHost& host) : host_(host), device_(host::device_api::d3d12), list_(device_) {
    host::Device* d = &device_;
    Fire<Event::init_device>(host_, d);
    host::CommandList* c = &list_;
    Fire<Event::init_command_list>(host_, c);
    layout_ = vantor::testhost::GameCreatePipelineLayout(host_, device_, vantor::wine_tests::ToneMapLayoutParams());
    code_ = vantor::testhost::ShaderCodeWithCrc(kComposite);
    host::shader_desc desc;
    desc.code = code_.data();
    desc.code_size = code_.size();
    host::pipeline_subobject subobject{host::pipeline_subobject_type::compute_shader, 1, &desc};
    pipeline_ = vantor::testhost::GameCreatePipeline(host_, device_, layout_, {subobject});
  }
  ~World() {
    vantor::testhost::GameDestroyPipeline(host_, device_, pipeline_);
    vantor::testhost::GameDestroyPipelineLayout(host_, device_, layout_);
    host::CommandList* c = &list_;
    Fire<Event::destroy_command_list>(host_, c);
    host::Device* d = &device_;
    Fire<Event::destroy_device>(host_, d);
  }

  // Dispatches the composite; returns the add-on's pushes before it.
  std::vector<std::vector<uint32_t>> Dispatch() {
    list_.ClearCommands();
    vantor::testhost::GameCommand<Event::bind_pipeline>(host_, list_, host::pipeline_stage::compute_shader, pipeline_);
    vantor::testhost::GameCommand<Event::dispatch>(host_, list_, 8u, 8u, 1u);
    std::vector<std::vector<uint32_t>> pushes;
    for (size_t i = 0; i < list_.Commands().size(); ++i) {
      if (list_.OriginOf(i) != Origin::addon) continue;
      if (const auto* push = std::get_if<vantor::testhost::cmd::PushConstants>(&list_.Commands()[i])) {
        pushes.push_back(push->values);
      }
    }
    return pushes;
  }

 private:
  TestHost& host_;
  FakeDevice device_;
  FakeCommandList list_;
  std::vector<uint8_t> code_;
  host::pipeline_layout layout_{};
  host::pipeline pipeline_{};
};

// Field 16 of the block pushed at the next dispatch, or -1 when nothing was
// pushed (a build without programs hooks no dispatch).
float PushedView(World& world) {
  const auto pushes = world.Dispatch();
  if (pushes.size() != 1 || pushes[0].size() != 19) return -1.0f;
  float value = 0.0f;
  std::memcpy(&value, &pushes[0][kViewField], sizeof(value));
  return value;
}

void ExpectPushed(World& world, float view) { EXPECT_EQ(PushedView(world), kBuiltWithPrograms ? view : -1.0f); }

class WineAnalysisView : public ConfigFileTest {
 protected:
  WineAnalysisView() : ConfigFileTest("vantor-wine-analysis-view.ini") {}
};

TEST_F(WineAnalysisView, ReachesTheNextDispatchOfTheGamesOldListAndIsNeverSaved) {
  {
    TestHost host(options_);
    HMODULE module = ::LoadLibraryW(AddonPath().c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
    auto& ui = host.imgui_recorder();
    {
      World world(host);  // made before any choice
      ExpectPushed(world, 0.0f);
      ui.DrawFrame(host);
      EXPECT_EQ(SliderText(host, "Analysis View", "SliderInt"), "SliderInt(Analysis View, 0, 0, 3, Off, 0x80)");

      for (float view : {1.0f, 3.0f, 2.0f}) {
        ui.MoveSlider("Analysis View", view);
        ui.DrawFrame(host);
        EXPECT_TRUE(ui.unmatched_actions().empty());
        ExpectPushed(world, view);
      }
      EXPECT_TRUE(ReadFile(ini_).empty());  // choosing a view saved nothing

      // Everything that saves or loads settings passes over the view.
      const char* steps[] = {"UI Brightness", "Preset 2", "Gamma Fix", "Off", "Preset 1", "Reset All"};
      for (const std::string step : steps) {
        SCOPED_TRACE(step);
        if (step == "UI Brightness") ui.MoveSlider(step, 300.0f);
        if (step == "Gamma Fix") ui.MoveSlider(step, 2.2f);
        if (step == "Preset 2") ui.MoveSlider("Preset", 2.0f);
        if (step == "Off") ui.MoveSlider("Preset", 0.0f);
        if (step == "Preset 1") ui.MoveSlider("Preset", 1.0f);
        if (step == "Reset All") ui.PressButton(step);
        ui.DrawFrame(host);
        ui.DrawFrame(host);
        EXPECT_TRUE(ui.unmatched_actions().empty());
        EXPECT_EQ(SliderText(host, "Analysis View", "SliderInt"), "SliderInt(Analysis View, 2, 0, 3, Nits Map, 0x80)");
        ExpectPushed(world, 2.0f);
        EXPECT_EQ(ReadFile(ini_).find("AnalysisView"), std::string::npos) << ReadFile(ini_);
      }
      const std::string file = ReadFile(ini_);
      EXPECT_NE(file.find("[vantor-preset2]"), std::string::npos) << file;  // the edits were saved
      EXPECT_NE(file.find("GammaFix=2.2\n"), std::string::npos) << file;
    }
    ASSERT_TRUE(::FreeLibrary(module));
  }

  // A value typed into the file by hand, in every section the add-on reads.
  {
    std::string file = ReadFile(ini_);
    for (const char* section : {"[vantor]\n", "[vantor-preset1]\n", "[vantor-preset2]\n"}) {
      const size_t at = file.find(section);
      ASSERT_NE(at, std::string::npos) << section << file;
      file.insert(at + std::strlen(section), "AnalysisView=2\n");
    }
    std::ofstream(ini_, std::ios::trunc) << file;
  }
  {
    TestHost restarted(options_);
    HMODULE module = ::LoadLibraryW(AddonPath().c_str());
    ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << ::GetLastError();
    auto& ui = restarted.imgui_recorder();
    {
      World world(restarted);
      ui.DrawFrame(restarted);
      EXPECT_EQ(SliderText(restarted, "Analysis View", "SliderInt"), "SliderInt(Analysis View, 0, 0, 3, Off, 0x80)");
      EXPECT_EQ(vantor::wine_tests::SliderText(restarted, "UI Brightness"),
                "SliderFloat(UI Brightness, 203, 48, 500, %.0f, 0x0)");  // Reset All was saved
      ExpectPushed(world, 0.0f);
      ui.MoveSlider("Preset", 2.0f);
      ui.DrawFrame(restarted);
      ui.DrawFrame(restarted);
      EXPECT_EQ(SliderText(restarted, "Analysis View", "SliderInt"), "SliderInt(Analysis View, 0, 0, 3, Off, 0x80)");
      ExpectPushed(world, 0.0f);
    }
    ASSERT_TRUE(::FreeLibrary(module));
  }
}

}  // namespace
