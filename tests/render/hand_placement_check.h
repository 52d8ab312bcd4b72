#pragma once
#include "hand_scenario.h"

#include "config/hand_settings.h"

// Checks that the image shows the scenario's test quad where the settings put
// it: each quadrant's colour at points well inside it, the clear colour at
// points well outside the quad (and right of scissorRight).
void ExpectHandAt(const Image& image, HandScenario& s, const HandSettings& settings,
                  const HandColors& colors, int scissorRight = kSceneSize);
