/*
 * Turns the addresses given to the build into the panel's list of buttons and opens an address on
 * request. Built holds the compiled-in set, InUse chooses between that and a set given by a test,
 * and Buttons works on whichever set it is passed.
 */
#include "game/links.hpp"

#include "platform/platform.hpp"

// Each is "" (not configured) unless the build defines it.
#ifndef VANTOR_LINK_CHAT_INVITE_PREFIX
#define VANTOR_LINK_CHAT_INVITE_PREFIX ""
#endif
#ifndef VANTOR_LINK_VANTOR_CHAT_CODE
#define VANTOR_LINK_VANTOR_CHAT_CODE ""
#endif
#ifndef VANTOR_LINK_NITLAB_CHAT_CODE
#define VANTOR_LINK_NITLAB_CHAT_CODE ""
#endif
#ifndef VANTOR_LINK_MORE_MODS
#define VANTOR_LINK_MORE_MODS ""
#endif
#ifndef VANTOR_LINK_SOURCE
#define VANTOR_LINK_SOURCE ""
#endif
#ifndef VANTOR_LINK_FIX_AUTHOR_DONATION
#define VANTOR_LINK_FIX_AUTHOR_DONATION ""
#endif
#ifndef VANTOR_LINK_FRAMEWORK_AUTHOR_DONATION
#define VANTOR_LINK_FRAMEWORK_AUTHOR_DONATION ""
#endif

namespace vantor::game::links {

namespace {

const Addresses* in_use = nullptr;  // null: Built()

}  // namespace

const Addresses& Built() {
  // Constructed once, on the first call, and kept until the process ends, so the returned
  // reference can be held.
  static const Addresses built = {VANTOR_LINK_CHAT_INVITE_PREFIX, VANTOR_LINK_VANTOR_CHAT_CODE,
                                  VANTOR_LINK_NITLAB_CHAT_CODE,   VANTOR_LINK_MORE_MODS,
                                  VANTOR_LINK_SOURCE,             VANTOR_LINK_FIX_AUTHOR_DONATION,
                                  VANTOR_LINK_FRAMEWORK_AUTHOR_DONATION};
  return built;
}

std::vector<Button> Buttons(const Addresses& a) {
  std::vector<Button> buttons;
  // Label and group are stored as bare pointers and need text that outlives the buttons, as the
  // literals below do; the address is copied.
  auto add = [&](const char* label, const char* group, uint32_t tint, const std::string& address) {
    if (!address.empty()) buttons.push_back({label, group, tint, address});
  };
  // An invite needs both halves. With the prefix or its code missing, the button's address becomes
  // empty and add drops it, so a lone prefix never becomes a link.
  const bool chat = !a.chat_invite_prefix.empty();
  add("Vantor Discord", "button-line-1", 0x5865F2,
      chat && !a.vantor_chat_code.empty() ? a.chat_invite_prefix + a.vantor_chat_code : "");
  add("Nitlab Discord", "button-line-1", 0x5865F2,
      chat && !a.nitlab_chat_code.empty() ? a.chat_invite_prefix + a.nitlab_chat_code : "");
  add("More Mods", "button-line-1", 0x2B3137, a.more_mods);
  add("Github", "button-line-1", 0x2B3137, a.source);
  add("Corwen's Ko-Fi", "button-line-2", 0xFF5A16, a.fix_author_donation);
  add("Brightwick's Ko-Fi", "button-line-2", 0xFF5A16, a.framework_author_donation);
  return buttons;
}

const Addresses& InUse() { return in_use != nullptr ? *in_use : Built(); }

#if !defined(_WIN32)
// Stores the pointer without copying, so the addresses must stay alive until another set or null
// is given.
void SetInUseForTesting(const Addresses* addresses) { in_use = addresses; }
#endif

bool OpenLink(const std::string& address) { return platform::ShellOpen(address.c_str()); }

}  // namespace vantor::game::links
