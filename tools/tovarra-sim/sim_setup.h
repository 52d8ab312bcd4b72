#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// The simulated game process: a work folder with a copy of the DLL, the user's
// INI and hand files, and the synthetic game and VR-core images, all loaded.
struct SimOptions {
    std::wstring handsFolder; // holds vesk_tl.tvh and vesk_tr.tvh
    std::wstring iniFile;     // empty: none (every key at its default)
    std::wstring outFolder;
    std::wstring dllFile; // empty: TovarraVRHands.dll beside this program
};

struct SimProcess {
    std::wstring workFolder; // outFolder\game: the "game folder"
    HMODULE game = nullptr;  // Tovarra2.exe
    HMODULE core = nullptr;  // XINPUT1_3.dll, fixed-location mode (no runtime-flags export)
    HMODULE library = nullptr;
    bool (*renderRealHand)(void*, const float*, const float*, uintptr_t, void*) = nullptr;
    void (*traceXInputState)(uint32_t, void*) = nullptr;
};

// Lays out the work folder and loads the images, then the DLL; false with a
// one-line reason on failure.
bool StartSimProcess(const SimOptions& options, SimProcess& process, std::string& error);

// Unloads the DLL (the game must be restored then) and the images.
void StopSimProcess(SimProcess& process);

std::string Narrow(const std::wstring& text);
