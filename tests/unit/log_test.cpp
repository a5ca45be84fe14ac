/*
 * Checks the text of log lines and their delivery to the host. Format joins its arguments into one
 * string behind the place name, and the level functions send such a string through the binding
 * together with the add-on's own module.
 */
#include "binding/log.hpp"

#include <gtest/gtest.h>

#include "binding/host_binding.hpp"
#include "testhost/testhost.hpp"

namespace {

namespace log = vantor::binding::log;

TEST(LogFormat, LinesNameTheirPlaceAndCarryDetailsInParentheses) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Handles are padded to 16 hex digits and hashes to 8, so zero still prints in full width.
  // Floats print in short form: 2.4f gives 2.4 and 1000.0f gives 1000.
  const Case cases[] = {
      {log::Format("mods::shader::OnCreatePipelineLayout", "Adding ", 19u, " constants"),
       "mods::shader::OnCreatePipelineLayout(Adding 19 constants)"},
      {log::Format("utils::shader::OnInitDevice", "Hooking device: ", log::Handle(0xABCDEFull)),
       "utils::shader::OnInitDevice(Hooking device: 0x0000000000abcdef)"},
      {log::Format("utils::shader", "hash: ", log::Hash(0x2ADF1B15u)), "utils::shader(hash: 0x2adf1b15)"},
      {log::Format("x", log::Handle(~0ull), " ", log::Hash(0u)), "x(0xffffffffffffffff 0x00000000)"},
      {log::Format("x", 18446744073709551615ull, " ", -5, " ", 0.5f, " ", 2.4f, " ", 1000.0f),
       "x(18446744073709551615 -5 0.5 2.4 1000)"},
      {log::Format("x"), "x()"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(LogFormat, LinesReachTheHostWithLevelAndOwnModule) {
  // Own module keeps its first value, so a leftover from another test would hide 0x42.
  vantor::binding::ResetForTesting();
  vantor::testhost::TestHost test_host;
  vantor::binding::OwnModule(reinterpret_cast<void*>(0x42));
  log::Error("a::B", "e");
  log::Warn("a::B", "w");
  log::Info("a::B", "i");
  log::Debug("a::B", "d");
  ASSERT_EQ(test_host.log().size(), 4u);
  const char* texts[] = {"a::B(e)", "a::B(w)", "a::B(i)", "a::B(d)"};
  for (int i = 0; i < 4; ++i) {
    // Levels run from 1 for error to 4 for debug, matching the call order above.
    EXPECT_EQ(test_host.log()[i].level, i + 1);
    EXPECT_EQ(test_host.log()[i].text, texts[i]);
    EXPECT_EQ(test_host.log()[i].module, reinterpret_cast<void*>(0x42));
  }
  vantor::binding::ResetForTesting();
}

}  // namespace
