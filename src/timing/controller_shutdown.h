#pragma once

// Gives the game back its native frame rate and limiter instruction if the
// controller is armed; called first in the unload.
void ShutdownController(bool processExit);
