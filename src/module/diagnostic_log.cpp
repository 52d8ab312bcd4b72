#include "module/diagnostic_log.h"

#include "module/classic_format.h"
#include "module/loader_section.h"
#include "module/module_paths.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <share.h>

void (*gLogFileOpened)(FILE* file) = nullptr;

namespace {

// Another line being written holds the file for well under a millisecond; wait
// for it a little rather than lose this line. Bounded by time: a Sleep(1) lasts
// up to 15.6 ms on Windows.
constexpr ULONGLONG kSharingWaitMs = 50;

FILE* OpenForOneLine(const std::wstring& path) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // Exclusive: no other opener, another thread of ours included, gets in
        // while this line is written, so lines never interleave. Not inherited: a
        // process started meanwhile would hold the file shut for as long as it runs.
        FILE* file = _wfsopen(path.c_str(), L"aN", _SH_DENYRW);
        if (file != nullptr || GetLastError() != ERROR_SHARING_VIOLATION ||
            GetTickCount64() - start >= kSharingWaitMs) {
            return file;
        }
        Sleep(1);
    }
}

} // namespace

void LogLine(const char* format, ...) {
    std::wstring path;
    std::string line;
    try {
        path = GetModuleDirectory() + L"\\TovarraVRHands.log";
        va_list values;
        va_start(values, format);
        AppendClassicV(line, format, values);
        va_end(values);
        line.push_back('\n');
    } catch (...) {
        return;
    }
    if (LibraryIsUnloading()) {
        return; // a tick that races the unload logs nothing
    }
    if (FILE* file = OpenForOneLine(path)) {
        if (gLogFileOpened != nullptr) {
            gLogFileOpened(file);
        }
        fwrite(line.data(), 1, line.size(), file);
        fclose(file);
    }
}
