/*
 * Holds a file open from a second process, which is this same program started again with a flag.
 * The constructor creates two named events, starts the child and waits until it signals ready or
 * ends. The child runs inside a static initializer, opens the file, signals and then waits for the
 * release event or the end of the parent. Release sets that event, waits for the child and judges
 * its exit code, so 0 has to stay the code for a normal end.
 */
#include "file_holder.h"

#include <shellapi.h>

#include <atomic>
#include <cwchar>

namespace {

constexpr wchar_t kHoldFlag[] = L"--hold-file-sharing-nothing";

std::wstring ReadyName(const std::wstring& base) {
    return base + L"-held";
}

std::wstring ReleaseName(const std::wstring& base) {
    return base + L"-release";
}

// The child: opens the file with no sharing, signals that it holds it and keeps
// it open until released or until the parent has gone.
[[noreturn]] void HoldFile(const wchar_t* base, DWORD parentId, DWORD access, const wchar_t* path) {
    // The right to wait is all that is needed of the parent; its process handle becomes signaled
    // when it ends, so a crashed parent leaves no child behind.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentId);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ReadyName(base).c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, ReleaseName(base).c_str());
    if (parent == nullptr || ready == nullptr || release == nullptr) {
        ExitProcess(3);
    }
    // The share mode 0 refuses other opens for reading, writing or deleting.
    // FILE_FLAG_BACKUP_SEMANTICS lets the path be a folder too.
    HANDLE file = CreateFileW(path, access, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ExitProcess(2);
    }
    SetEvent(ready);
    HANDLE ends[] = {release, parent};
    WaitForMultipleObjects(2, ends, FALSE, INFINITE);
    CloseHandle(file);
    ExitProcess(0);
}

// Runs before the test framework's main in the child, and does nothing otherwise.
const bool kChildSide = [] {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    // Six arguments: program, flag, event base name, parent id in decimal, access in hex, path.
    // The order and number bases must match the command line built in the FileHolder constructor.
    if (args != nullptr && count == 6 && std::wcscmp(args[1], kHoldFlag) == 0) {
        HoldFile(args[2], DWORD(std::wcstoul(args[3], nullptr, 10)),
                 DWORD(std::wcstoul(args[4], nullptr, 16)), args[5]);
    }
    LocalFree(args);
    return false;
}();

std::atomic<int> gHolderCount{0};

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

} // namespace

FileHolder::FileHolder(const std::wstring& path, DWORD access) {
    // Process id and counter together keep the event names apart between test programs running at
    // once and between holders in one program.
    std::wstring base = L"Local\\tvh-file-holder-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(++gHolderCount);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ReadyName(base).c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, ReleaseName(base).c_str());
    if (ready == nullptr || release_ == nullptr) {
        if (ready != nullptr) {
            CloseHandle(ready);
        }
        // holding_ stays false, and the destructor closes release_ if that one was created.
        return;
    }
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t accessText[16] = {};
    std::swprintf(accessText, 16, L"%lx", static_cast<unsigned long>(access));
    std::wstring command = Quoted(self) + L" " + kHoldFlag + L" " + base + L" " +
                           std::to_wstring(GetCurrentProcessId()) + L" " + accessText + L" " +
                           Quoted(path);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &process_)) {
        // Either it holds the file, or it has ended without.
        HANDLE outcomes[] = {ready, process_.hProcess};
        // WAIT_OBJECT_0 stands for ready, the first handle; a child that ended early gives the
        // next value and a timeout another, and both leave holding_ false.
        holding_ = WaitForMultipleObjects(2, outcomes, FALSE, 60000) == WAIT_OBJECT_0;
    } else {
        process_ = {};
    }
    CloseHandle(ready);
}

bool FileHolder::Release() {
    if (release_ != nullptr) {
        SetEvent(release_);
    }
    bool ended = false;
    DWORD exitCode = 1;
    if (process_.hProcess != nullptr) {
        // A bound only so that a stuck child cannot hang the run.
        ended = WaitForSingleObject(process_.hProcess, 60000) == WAIT_OBJECT_0;
        GetExitCodeProcess(process_.hProcess, &exitCode);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        process_ = {};
    }
    if (release_ != nullptr) {
        CloseHandle(release_);
        release_ = nullptr;
    }
    // Kept before the flag is cleared, so a second call, such as the destructor's after an
    // explicit Release, finds nothing left to do and returns false.
    bool held = holding_;
    holding_ = false;
    return held && ended && exitCode == 0;
}

FileHolder::~FileHolder() {
    Release();
}

bool NobodyHoldsOpen(const std::wstring& path) {
    // Any other open handle with read, write or delete access makes this fail with a sharing
    // violation. A file that does not exist gives false as well.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}
