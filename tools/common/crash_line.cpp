/*
 * Turns an unhandled Windows exception into one line of text and a process exit. InstallCrashLine
 * stores the program's name and registers WriteCrashLine, which Windows calls later in the failing
 * process, so the handler works only from its own stack buffers and gProgram. Elsewhere the
 * function is empty.
 */
#include "crash_line.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

namespace {

// Keeps the caller's pointer, not a copy: the string must live as long as the process, as a
// literal does.
const char* gProgram = "program";

LONG WINAPI WriteCrashLine(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    const auto address = reinterpret_cast<uintptr_t>(record.ExceptionAddress);
    char module[MAX_PATH] = "unknown module";
    HMODULE owner = nullptr;
    uintptr_t offset = 0;
    // The reference count stays unchanged, so there is no handle to free. When the address lies in
    // no module, the line keeps "unknown module" and offset 0.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(record.ExceptionAddress), &owner)) {
        char path[MAX_PATH] = {};
        if (GetModuleFileNameA(owner, path, MAX_PATH) != 0) {
            const char* name = path;
            for (const char* c = path; *c != '\0'; ++c) {
                name = (*c == '\\' || *c == '/') ? c + 1 : name;
            }
            lstrcpynA(module, name, MAX_PATH);
        }
        offset = address - reinterpret_cast<uintptr_t>(owner);
    }
    // Only the C runtime's unbuffered standard error: the heap may be what broke.
    std::fprintf(stderr, "%s: crashed: exception 0x%08lX at 0x%016llX (%s+0x%llx)\n", gProgram,
                 static_cast<unsigned long>(record.ExceptionCode),
                 static_cast<unsigned long long>(address), module,
                 static_cast<unsigned long long>(offset));
    std::fflush(stderr);
    // Ends the process without exit handlers or DLL detach code, so standard error is flushed
    // first.
    TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

void InstallCrashLine(const char* program) {
    gProgram = program;
    // No Windows error-reporting dialog either.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&WriteCrashLine);
}

#else

void InstallCrashLine(const char*) {}

#endif
