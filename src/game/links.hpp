#pragma once
// The web addresses of the panel's link buttons. They are build-time settings:
// define the macros (e.g. -DVANTOR_LINK_SOURCE="\"https://...\"") to ship real
// addresses; the defaults are placeholders under a reserved domain that can
// never resolve. The two chat invites are a fixed prefix plus an invite code.
#include <string>

#ifndef VANTOR_LINK_CHAT_INVITE_PREFIX
#define VANTOR_LINK_CHAT_INVITE_PREFIX "https://chat.vantor.invalid/invite/"
#endif
#ifndef VANTOR_LINK_VANTOR_CHAT_CODE
#define VANTOR_LINK_VANTOR_CHAT_CODE "vantor"
#endif
#ifndef VANTOR_LINK_NITLAB_CHAT_CODE
#define VANTOR_LINK_NITLAB_CHAT_CODE "nitlab"
#endif
#ifndef VANTOR_LINK_MORE_MODS
#define VANTOR_LINK_MORE_MODS "https://mods.vantor.invalid/"
#endif
#ifndef VANTOR_LINK_SOURCE
#define VANTOR_LINK_SOURCE "https://source.vantor.invalid/"
#endif
#ifndef VANTOR_LINK_FIX_AUTHOR_DONATION
#define VANTOR_LINK_FIX_AUTHOR_DONATION "https://donate.vantor.invalid/corwen"
#endif
#ifndef VANTOR_LINK_FRAMEWORK_AUTHOR_DONATION
#define VANTOR_LINK_FRAMEWORK_AUTHOR_DONATION "https://donate.vantor.invalid/brightwick"
#endif

namespace vantor::game::links {

inline constexpr const char* kChatInvitePrefix = VANTOR_LINK_CHAT_INVITE_PREFIX;
inline constexpr const char* kVantorChatCode = VANTOR_LINK_VANTOR_CHAT_CODE;
inline constexpr const char* kNitlabChatCode = VANTOR_LINK_NITLAB_CHAT_CODE;
inline constexpr const char* kMoreMods = VANTOR_LINK_MORE_MODS;
inline constexpr const char* kSource = VANTOR_LINK_SOURCE;
inline constexpr const char* kFixAuthorDonation = VANTOR_LINK_FIX_AUTHOR_DONATION;
inline constexpr const char* kFrameworkAuthorDonation = VANTOR_LINK_FRAMEWORK_AUTHOR_DONATION;

// Opens the address with the shell's "open" verb in a normal window.
bool OpenLink(const std::string& address);

}  // namespace vantor::game::links
