#pragma once
#include <cstdint>
#include <string>

// What the settings' writers and live tuning know of a file without opening it:
// its last-write time and size.
struct FileStamp {
    bool present = false; // false: missing or not readable
    uint64_t lastWrite = 0;
    uint64_t size = 0;
};

FileStamp StampOf(const std::wstring& path);
bool SameStamp(const FileStamp& a, const FileStamp& b);
