#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The simulated game process: a work folder with a copy of the DLL, the user's
// INI and hand files, and the synthetic game and VR-core images, all loaded.
struct SimOptions {
    std::wstring handsFolder; // holds vesk_tl.tvh and vesk_tr.tvh
    std::wstring iniFile;     // empty: none (every key at its default)
    std::wstring outFolder;
    std::wstring dllFile; // empty: TovarraVRHands.dll beside this program
    bool pressKeys = false;  // pose the thumb with real key presses (SendInput)
    bool watch = false;      // keep running and follow the INI and the hand files
    int watchSeconds = -1;   // with watch: how long; -1 until stopped
};

// The thumb values written into the game's INI before a load, as
// (key, value) pairs of [Hands].
using IniKeys = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

struct SimProcess {
    std::wstring workFolder; // outFolder\game: the "game folder"
    HMODULE game = nullptr;  // Tovarra2.exe
    HMODULE core = nullptr;  // XINPUT1_3.dll, fixed-location mode (no runtime-flags export)
    HMODULE library = nullptr;
    bool (*renderRealHand)(void*, const float*, const float*, uintptr_t, void*) = nullptr;
    void (*traceXInputState)(uint32_t, void*) = nullptr;
};

// Lays out the work folder and loads the images, then the DLL; false with a
// one-line reason on failure. A work folder left by an earlier run (it holds
// the host's marker file) is cleared of what the host made there; a folder
// that holds anything else is refused and left alone.
bool StartSimProcess(const SimOptions& options, SimProcess& process, std::string& error);

// Unloads the DLL, writes the game's INI afresh (the user's, then the keys
// given, then LiveTuning=1 when watching) and loads the DLL again.
bool ReloadSimLibrary(const SimOptions& options, SimProcess& process, const IniKeys& keys,
                      std::string& error);

// The game's INI afresh, as ReloadSimLibrary writes it, without a reload.
bool WriteGameIni(const SimOptions& options, const SimProcess& process, const IniKeys& keys,
                  std::string& error);

// Unloads the DLL (the game must be restored then) and the images.
void StopSimProcess(SimProcess& process);

// Whether the game folder's INI turns the placement keys on, as the DLL reads it.
bool GameIniHasPlacementKeys(const SimProcess& process);

std::string Narrow(const std::wstring& text);

// Copies a file over an existing one; false with a line naming both files and
// the system's reason.
bool CopyFileOver(const std::wstring& from, const std::wstring& to, std::string& error);
