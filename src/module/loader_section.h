#pragma once
#include <atomic>
#include <cstdint>

// The arming's module lookups (GetModuleHandleW, GetProcAddress) run inside a
// loader section: the thread holds the loader lock for those calls only, so the
// unload (which runs under that lock) never begins while one is inside, and it
// never blocks on the lock: a busy lock puts the arming off to a later tick.
// Once the unload has begun, no section is entered any more. (The renderer's
// checks of the VR core and its load of the shader compiler call the loader
// without a section.)

struct LoaderSection {
    bool held;        // the loader lock was taken and must be given back
    uintptr_t cookie; // what the loader handed out with the lock
};

// Resolves the loader-lock functions of ntdll; called at process attach.
void InitLoaderSection();

// Tries once to take the loader lock; false when it is held by another thread
// or the library is unloading.
bool TryEnterLoaderSection(LoaderSection* section);

void LeaveLoaderSection(const LoaderSection& section);

// Marks the library as unloading: from here on no section is entered (and no
// line logged). Set once, by the unload.
extern std::atomic<bool> gLibraryUnloading;
void BeginLibraryUnload();
bool LibraryIsUnloading();
