/*
 * Gets Wine to load xinput1_3 from a file by writing a registry value under this program's name
 * and then running the program a second time as a child. The parent hands its command line and
 * standard handles to the child, waits for it and takes over its exit status. Two things keep the
 * restarts from repeating: the environment mark, which the child inherits, and the registry value,
 * which the child finds in place.
 */
#include "wine_override.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Set in the environment of the run started again: it must not start again.
constexpr const wchar_t* kRestartedMark = L"TOVARRA_SIM_WINE_RESTARTED";
constexpr const wchar_t* kNative = L"native";

std::wstring ProgramPath() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return self;
}

// Wine looks the program up by its bare file name: C:\sim\a.exe gives AppDefaults\a.exe. Without a
// separator npos + 1 wraps to 0 and the whole string is taken.
std::wstring OverridesKey(const std::wstring& program) {
    const size_t slash = program.find_last_of(L"\\/");
    return L"Software\\Wine\\AppDefaults\\" + program.substr(slash + 1) + L"\\DllOverrides";
}

bool KeySaysNative(HKEY key) {
    wchar_t value[32] = {};
    // Holds one character back, so that the zeroed buffer still ends the string when the registry
    // stores it without a terminator.
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    return RegQueryValueExW(key, L"xinput1_3", nullptr, &type, reinterpret_cast<BYTE*>(value),
                            &size) == ERROR_SUCCESS &&
           type == REG_SZ && std::wcscmp(value, kNative) == 0;
}

// Writes the key; false with nothing written when it is in place already.
bool WriteOverride(const std::wstring& program, bool& written) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, OverridesKey(program).c_str(), 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // True with written still false means the value was there before, which the caller must tell
    // from a fresh write.
    written = false;
    bool ok = true;
    if (!KeySaysNative(key)) {
        ok = RegSetValueExW(key, L"xinput1_3", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNative),
                            DWORD((std::wcslen(kNative) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        written = ok;
    }
    RegCloseKey(key);
    return ok;
}

void MakeInheritable(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
}

} // namespace

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool RunAgainWithWineOverride(DWORD& exitStatus) {
    // With no buffer the call returns the size needed, so anything but 0 means the mark is set.
    if (!RunningUnderWine() || GetEnvironmentVariableW(kRestartedMark, nullptr, 0) != 0) {
        return false;
    }
    const std::wstring program = ProgramPath();
    bool written = false;
    if (!WriteOverride(program, written)) {
        return false; // the check of the loaded module then says what to set
    }
    if (!written) {
        return false; // in place when this run started: its loader has read it
    }
    // Must come before CreateProcessW, which copies this environment to the child.
    SetEnvironmentVariableW(kRestartedMark, L"1");
    // A copy of its own, since CreateProcessW may write into the buffer.
    std::wstring commandLine = GetCommandLineW();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        MakeInheritable(handle);
    }
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
        std::fprintf(stderr,
                     "tovarra-sim: could not start itself again (error %lu); run it once more, "
                     "or with %s in its environment\n",
                     GetLastError(), kWineOverrideAdvice);
        // True although no child ran: the caller is to end with status 1, not carry on.
        exitStatus = 1;
        return true;
    }
    // Ctrl+C ends the run that does the work; this one then ends with its status.
    SetConsoleCtrlHandler(nullptr, TRUE);
    WaitForSingleObject(started.hProcess, INFINITE);
    if (!GetExitCodeProcess(started.hProcess, &exitStatus)) {
        exitStatus = 1;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}
