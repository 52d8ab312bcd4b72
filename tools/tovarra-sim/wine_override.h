#pragma once
#include <windows.h>

// Whether this process runs under Wine (its ntdll exports wine_get_version).
bool RunningUnderWine();

// The simulated VR core is a file named XINPUT1_3.dll, which Wine replaces by
// its own built-in one unless told to load the file. WINEDLLOVERRIDES does not
// reach a process that a Windows program starts (Wine 8 takes it from the
// environment it was started with), but the per-program key
// HKCU\Software\Wine\AppDefaults\<program>.exe\DllOverrides does, and Wine's
// loader reads it once, at the first DLL a process loads. Under Wine, when that
// key does not yet say "native" for xinput1_3, this writes it and starts the
// program once more, waits for that run and returns true with its exit status.
// Returns false (nothing done) on Windows, when the key was in place already,
// and in the run started again.
bool RunAgainWithWineOverride(DWORD& exitStatus);

// What a player can set instead, for a message.
inline constexpr const char* kWineOverrideAdvice = "WINEDLLOVERRIDES=xinput1_3=n";
