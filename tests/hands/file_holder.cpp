#include "file_holder.h"

#include <shellapi.h>

#include <cstring>
#include <cwchar>

namespace {

constexpr wchar_t kHoldFlag[] = L"--hold-file-sharing-nothing";

// The child: opens the file with no sharing, reports "held" or "failed" on its
// standard output and keeps the file open until its standard input closes.
[[noreturn]] void HoldFile(DWORD access, const wchar_t* path) {
    HANDLE file = CreateFileW(path, access, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const char* report = file != INVALID_HANDLE_VALUE ? "held\n" : "failed\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), report, DWORD(std::strlen(report)), &written,
              nullptr);
    char byte = 0;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read != 0) {
    }
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    ExitProcess(file != INVALID_HANDLE_VALUE ? 0 : 2);
}

// Runs before the test framework's main in the child, and does nothing otherwise.
const bool kChildSide = [] {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args != nullptr && count == 4 && std::wcscmp(args[1], kHoldFlag) == 0) {
        HoldFile(DWORD(std::wcstoul(args[2], nullptr, 16)), args[3]);
    }
    LocalFree(args);
    return false;
}();

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

} // namespace

FileHolder::FileHolder(const std::wstring& path, DWORD access) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    HANDLE report = nullptr;
    if (!CreatePipe(&childInput, &release_, &inherit, 0)) {
        return;
    }
    if (!CreatePipe(&report, &childOutput, &inherit, 0)) {
        CloseHandle(childInput);
        return;
    }
    SetHandleInformation(release_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(report, HANDLE_FLAG_INHERIT, 0);

    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t accessText[16] = {};
    std::swprintf(accessText, 16, L"%lx", static_cast<unsigned long>(access));
    std::wstring command =
        Quoted(self) + L" " + kHoldFlag + L" " + accessText + L" " + Quoted(path);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    bool started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &startup, &process_);
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (started) {
        char line[8] = {};
        DWORD got = 0;
        DWORD total = 0;
        while (total < 5 && ReadFile(report, line + total, 5 - total, &got, nullptr) && got != 0) {
            total += got;
        }
        holding_ = total == 5 && std::strncmp(line, "held\n", 5) == 0;
    } else {
        process_ = {};
    }
    CloseHandle(report);
}

bool FileHolder::Release() {
    if (release_ != nullptr) {
        CloseHandle(release_);
        release_ = nullptr;
    }
    if (process_.hProcess == nullptr) {
        return false;
    }
    // A bound only so that a stuck child cannot hang the run.
    bool ended = WaitForSingleObject(process_.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD exitCode = 1;
    GetExitCodeProcess(process_.hProcess, &exitCode);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
    bool held = holding_;
    holding_ = false;
    return held && ended && exitCode == 0;
}

FileHolder::~FileHolder() {
    Release();
}
