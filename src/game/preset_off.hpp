#pragma once
// What the "Off" preset does for this game.
namespace vantor::game {

// Sets the Tone Mapper ("ToneMapTypeV2") to Vanilla through SetValuesByKey;
// nothing is saved, so the stored choice returns with the next preset.
void OnPresetOff();

}  // namespace vantor::game
