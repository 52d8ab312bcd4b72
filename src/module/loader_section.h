#pragma once
#include <cstdint>

// Threads other than the loader's make loader calls (module lookups, module
// file names) only inside a loader section: they hold the loader lock for the
// section, so the unload (which runs under that lock) never begins while one is
// inside, and they never block on the lock while an unload holds it. Once the
// unload has begun, no section is entered any more.

struct LoaderSection {
    bool held;        // the loader lock was taken and must be given back
    uintptr_t cookie; // what the loader handed out with the lock
};

// Resolves the loader-lock functions of ntdll; called at process attach.
void InitLoaderSection();

// Tries once to take the loader lock; false when it is held by another thread
// or the library is unloading.
bool TryEnterLoaderSection(LoaderSection* section);

// Yields until the loader lock can be taken; false once the library is unloading.
bool EnterLoaderSection(LoaderSection* section);

void LeaveLoaderSection(const LoaderSection& section);

// Marks the library as unloading: from here on no section is entered.
void BeginLibraryUnload();
bool LibraryIsUnloading();
