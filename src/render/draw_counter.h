#pragma once
#include <windows.h>

// The draws of the process, counted so that the first twelve are logged.
inline constexpr LONG kLoggedDraws = 12;

// Grows by one per draw until it passes the logged draws, then stays there, so
// that it can never wrap round into the logged range again.
extern volatile LONG gDrawCounter;

// This draw's number: 1 for the first draw of the process, and kLoggedDraws + 1
// for every draw after the logged ones.
LONG NextDrawNumber();
