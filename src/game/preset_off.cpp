/*
 * Turns the mod's tone mapping off by writing one setting.
 */
#include "game/preset_off.hpp"

#include "utils/settings/settings.hpp"

namespace vantor::game {

// 0 is the row's unscaled value; its parse multiplies by 4, so Vanilla stays 0.
void OnPresetOff() { utils::settings::SetValuesByKey({{"ToneMapTypeV2", 0.0f}}); }

}  // namespace vantor::game
