#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Synthetic PE32+ images that stand in for the game executable and the VR core:
// exact identities, bytes at fixed RVAs, every section readable, writable and
// executable, and sections without file data where nothing is stored, so that
// an image of hundreds of megabytes is a file of a few kilobytes.

struct PeBytes {
    uint32_t rva;
    std::vector<uint8_t> bytes;
};

struct PeExport {
    std::string name;
    uint32_t rva;
};

struct PeImageLayout {
    uint64_t imageBase; // preferred base; such images cannot be relocated
    uint32_t timeDateStamp;
    uint32_t sizeOfImage;
    std::vector<PeBytes> contents;
    std::vector<PeExport> exports; // exported by name, ordinals from 1
    std::string exportDllName = "image.dll";
    uint16_t machine = IMAGE_FILE_MACHINE_AMD64;
};

// Writes the image file; false when the file could not be written.
bool WritePeImage(const std::wstring& path, const PeImageLayout& layout);

// Overwrites bytes of a loaded image (headers included) whatever its protection.
void PatchLoadedImage(HMODULE image, uint32_t rva, const void* bytes, size_t size);

template <typename T> void PatchLoadedValue(HMODULE image, uint32_t rva, const T& value) {
    PatchLoadedImage(image, rva, &value, sizeof value);
}

template <typename T = uint8_t> T* ImageAt(HMODULE image, uint64_t rva) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(image) + rva);
}
