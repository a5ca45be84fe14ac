/*
 * Exposes the build's version text as a view, copying nothing.
 */
#include "game/version.hpp"

#include "vantor_version.h"

namespace vantor::game {

std::string_view Version() { return VANTOR_VERSION_TEXT; }

}  // namespace vantor::game
