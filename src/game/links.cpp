#include "game/links.hpp"

#include "platform/platform.hpp"

namespace vantor::game::links {

bool OpenLink(const std::string& address) { return platform::ShellOpen(address.c_str()); }

}  // namespace vantor::game::links
