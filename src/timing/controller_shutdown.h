#pragma once

// Gives the game back its native frame rate and limiter instruction if the
// controller is armed; called first in the unload. A tick that is still running
// is waited for (bounded), and the game is never written while a tick writes it.
void ShutdownController(bool processExit);

// Once the worker has stopped (an unload while the process goes on): tries the
// restore again if the shutdown could not do it, then removes the site hold.
void FinishControllerShutdown();
