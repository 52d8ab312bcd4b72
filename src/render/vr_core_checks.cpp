/*
 * Looks into the loaded VR core module for its first-person flag and its native hand-draw routine.
 * Both functions add an offset from the running title's table to the module's base address, and
 * return false or null when either is absent.
 */
#include "render/vr_core_checks.h"

#include "module/readable_memory.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

// Copies the bytes, so the offset need not be aligned for T.
template <typename T> T ReadAt(const uint8_t* base, size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

bool HeadersAdmit(const uint8_t* image, uint32_t rva) {
    if (ReadAt<uint16_t>(image, 0) != IMAGE_DOS_SIGNATURE) {
        return false;
    }
    // 0x3C holds the offset of the NT headers. It is signed, and a negative value would become a
    // huge size_t below.
    int32_t ntOffset = ReadAt<int32_t>(image, 0x3C);
    if (ntOffset <= 0) {
        return false;
    }
    if (ReadAt<uint32_t>(image, static_cast<size_t>(ntOffset)) != IMAGE_NT_SIGNATURE) {
        return false;
    }
    // SizeOfImage lies 4 signature bytes, 20 file-header bytes and 56 optional-header bytes in:
    // 80, or 0x50.
    uint32_t sizeOfImage = ReadAt<uint32_t>(image, static_cast<size_t>(ntOffset) + 0x50);
    return rva < sizeOfImage;
}

} // namespace

bool VrCoreInFirstPerson() {
    const DrawHookRvas* rvas = DrawHookRvasFor(FindRunningGame().title);
    if (rvas == nullptr) {
        return false;
    }
    HMODULE core = GetModuleHandleW(kVrCoreModuleName);
    if (core == nullptr) {
        return false;
    }
    const uint8_t* image = reinterpret_cast<const uint8_t*>(core);
    if (!HeadersAdmit(image, rvas->firstPersonFlag)) {
        return false;
    }
    const volatile uint8_t* flag = image + rvas->firstPersonFlag;
    // Lying inside the image does not make a page readable, so this is tested separately.
    if (!IsReadable(const_cast<const uint8_t*>(flag), 1)) {
        return false;
    }
    return *flag != 0;
}

NativeHandDrawFn FindNativeHandDraw() {
    HMODULE core = GetModuleHandleW(kVrCoreModuleName);
    if (core == nullptr) {
        return nullptr;
    }
    const DrawHookRvas* rvas = DrawHookRvasFor(FindRunningGame().title);
    if (rvas == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<NativeHandDrawFn>(reinterpret_cast<uintptr_t>(core) + rvas->handDraw);
}
