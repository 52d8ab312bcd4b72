#include "module/diagnostic_log.h"

#include "module/classic_format.h"
#include "module/loader_section.h"
#include "module/module_paths.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <share.h>

namespace {

// Another line being written holds the file for well under a millisecond; wait
// for it a little rather than lose this line.
constexpr int kOpenAttempts = 50;

FILE* OpenForOneLine(const std::wstring& path) {
    for (int attempt = 1;; ++attempt) {
        // Exclusive: no other opener, another thread of ours included, gets in
        // while this line is written, so lines never interleave. Not inherited: a
        // process started meanwhile would hold the file shut for as long as it runs.
        FILE* file = _wfsopen(path.c_str(), L"aN", _SH_DENYRW);
        if (file != nullptr || attempt == kOpenAttempts ||
            GetLastError() != ERROR_SHARING_VIOLATION) {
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
        return; // the unload logs nothing, and the module path may be gone
    }
    if (FILE* file = OpenForOneLine(path)) {
        fwrite(line.data(), 1, line.size(), file);
        fclose(file);
    }
}
