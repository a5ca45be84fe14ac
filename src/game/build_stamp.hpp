#pragma once
// The time the add-on was built, "YYYY-MM-DDTHH:MM:SS".
#include <string>

namespace vantor::game {

// The build system's VANTOR_BUILD_TIME when it sets one, otherwise the
// compiler's date and time of this build.
std::string BuildTimeStamp();

}  // namespace vantor::game
