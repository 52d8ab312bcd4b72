/*
 * Gives tests their temporary folders, module loading, file reading and writing, and polling.
 * Modules are put into a scenario folder and loaded from there by full path, and a log is read
 * back whole and split into lines. Failed copies, loads and reads come back as false, null and an
 * empty string, while malformed log text adds a test failure.
 */
#include "scenario.h"

#include "synthetic_pe.h"

#include "hands/hand_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
std::atomic<int> gFolderCounter{0};
}

ScenarioFolder::ScenarioFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Two folders made within one clock tick still differ by the counter, as in tvh-4120-98765-1
    // and tvh-4120-98765-2.
    path = std::wstring(temp) + L"tvh-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++gFolderCounter);
    fs::create_directories(fs::path(path));
}

ScenarioFolder::~ScenarioFolder() {
    // With an error code, a failed removal, such as of a DLL still loaded from the folder, does
    // not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(fs::path(path), ignored);
}

std::wstring TestProgramDirectory() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path().wstring();
}

bool CopyLibraryInto(const std::wstring& folder) {
    std::error_code error;
    fs::copy_file(fs::path(TestProgramDirectory()) / L"TovarraVRHands.dll",
                  fs::path(folder) / L"TovarraVRHands.dll", fs::copy_options::overwrite_existing,
                  error);
    return !error;
}

HMODULE LoadFrom(const std::wstring& folder, const std::wstring& name) {
    return LoadLibraryW((folder + L"\\" + name).c_str());
}

HMODULE LoadStandInModule(const std::wstring& folder) {
    PeImageLayout layout;
    layout.imageBase = 0x7300000000ull;
    layout.timeDateStamp = 1;
    layout.sizeOfImage = 0x2000;
    // The real DLL's file name, so that a lookup by module name finds this image.
    std::wstring name = L"TovarraVRHands.dll";
    if (!WritePeImage(folder + L"\\" + name, layout)) {
        return nullptr;
    }
    return LoadFrom(folder, name);
}

std::string ReadFileBytes(const std::wstring& path) {
    // The library holds its log shut for the moment it writes a line, maybe on a
    // thread of its own while a test reads: such a read waits for the line.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 5000; ++attempt) {
        file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a sharing violation is retried; a missing file ends the loop at once and reads as
        // empty, so ReadLogLines gives no lines for it.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
            break;
        }
        Sleep(1);
    }
    std::string bytes;
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    CloseHandle(file);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::string> ReadLogLines(const std::wstring& logPath) {
    std::string text = ReadFileBytes(logPath);
    std::vector<std::string> lines;
    // For "a", CR LF, "b", CR LF the starts are 0, 3 and 6; 6 is the size, so no empty last line
    // is added.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log ends without CR LF: " << text.substr(start);
            break;
        }
        std::string line = text.substr(start, end - start);
        if (line.find('\n') != std::string::npos) {
            ADD_FAILURE() << "bare line feed in log line: " << line;
        }
        lines.push_back(line);
        start = end + 2;
    }
    return lines;
}

// Converts char by char without decoding, so the text has to be ASCII.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The condition is tested before the clock, so it runs even with a timeout of 0 and gets one more
// try after the last sleep.
bool WaitFor(const std::function<bool()>& condition, ULONGLONG timeoutMs) {
    ULONGLONG start = GetTickCount64();
    while (!condition()) {
        if (GetTickCount64() - start > timeoutMs) {
            return false;
        }
        Sleep(2);
    }
    return true;
}

bool WriteHandFile(const std::wstring& path, const HandMesh& mesh) {
    std::vector<uint8_t> bytes = EncodeHandCache(mesh);
    return WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
}
