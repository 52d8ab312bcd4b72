/*
 * Builds a file's stamp from its attributes and compares stamps field by field.
 */
#include "render/file_stamp.h"

#include <windows.h>

FileStamp StampOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    FileStamp stamp;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // The default stamp: two absent files therefore compare equal.
        return stamp;
    }
    stamp.present = true;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    stamp.lastWrite = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                      data.ftLastWriteTime.dwLowDateTime;
    stamp.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return stamp;
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
    return a.present == b.present && a.lastWrite == b.lastWrite && a.size == b.size;
}
