#pragma once
// The web addresses of the panel's link buttons. They are build-time settings
// (the VANTOR_LINK_* cache entries of CMakeLists.txt, macros of links.cpp): a
// button whose address is not configured is not drawn, and with none
// configured the panel has no "Links" section. The two chat invites are a
// prefix plus an invite code; each needs both.
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::game::links {

// The configurable addresses; an empty one is not configured.
struct Addresses {
  std::string chat_invite_prefix;
  std::string vantor_chat_code;
  std::string nitlab_chat_code;
  std::string more_mods;
  std::string source;
  std::string fix_author_donation;
  std::string framework_author_donation;
};

// The addresses this build was configured with.
const Addresses& Built();

// One button: its label, the line it shares with its group, its tint (0xRRGGBB)
// and the address it opens.
struct Button {
  const char* label;
  const char* group;
  uint32_t tint;
  std::string address;
};

// The buttons of the configured addresses, in the panel's order.
std::vector<Button> Buttons(const Addresses& addresses);

// The addresses the settings table is built from: Built(), or in the native
// tests the ones given here (null: Built() again) for the tables built after.
const Addresses& InUse();
#if !defined(_WIN32)
void SetInUseForTesting(const Addresses* addresses);
#endif

// Opens the address with the shell's "open" verb in a normal window.
bool OpenLink(const std::string& address);

}  // namespace vantor::game::links
