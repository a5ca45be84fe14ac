#pragma once
// The add-on's version: the project's version number and the git description of
// the source it was built from, e.g. "0.1.0-g50f969b2e6d3" ("-dirty" when the
// tree had uncommitted changes).
#include <string_view>

namespace vantor::game {

std::string_view Version();

}  // namespace vantor::game
