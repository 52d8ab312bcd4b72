/*
 * Identifies the game by which executable is loaded in the process and maps the title to its
 * draw-hook offsets.
 */
#include "module/host_game.h"

RunningGame FindRunningGame() {
    if (HMODULE second = GetModuleHandleW(kTovarraIIExeName)) {
        return RunningGame{GameTitle::TovarraII, second};
    }
    if (HMODULE first = GetModuleHandleW(kTovarraIExeName)) {
        return RunningGame{GameTitle::TovarraI, first};
    }
    return RunningGame{GameTitle::None, nullptr};
}

const DrawHookRvas* DrawHookRvasFor(GameTitle title) {
    switch (title) {
    case GameTitle::TovarraI:
        return &kTovarraIDrawHookRvas;
    case GameTitle::TovarraII:
        return &kTovarraIIDrawHookRvas;
    // GameTitle::None ends here, so callers must check for null.
    default:
        return nullptr;
    }
}
