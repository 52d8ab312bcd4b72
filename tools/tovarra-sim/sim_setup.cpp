#include "sim_setup.h"

#include "package_paths.h"
#include "synthetic_titles.h"
#include "wine_override.h"

#include <cstdio>
#include <cwchar>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool WriteFileText(const fs::path& path, const char* text) {
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fputs(text, file) >= 0;
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // because buffered text may reach the disk only at this point.
    return std::fclose(file) == 0 && written;
}

// Marks a work folder as this host's own: only such a folder is cleared.
constexpr const wchar_t* kMarkerName = L"tovarra-sim.made";

// Everything the host puts into the work folder, relative to it.
const wchar_t* const kMadeByHost[] = {
    kMarkerName,       L"TovarraVRHands.dll", L"TovarraVRHands.ini", L"TovarraVRHands.log",
    L"Tovarra2.exe",   L"XINPUT1_3.dll",      L"TovarraVRHands",     L"TovarraVRHands\\vesk_tl.tvh",
    L"TovarraVRHands\\vesk_tr.tvh"};

// Compares whole relative paths, ignoring case and treating both slashes alike. A listed file name
// inside some other subfolder does not match.
bool MadeByHost(const fs::path& relative) {
    std::wstring name = relative.wstring();
    for (wchar_t& c : name) {
        c = c == L'/' ? L'\\' : c;
    }
    for (const wchar_t* made : kMadeByHost) {
        if (_wcsicmp(name.c_str(), made) == 0) {
            return true;
        }
    }
    return false;
}

// Clears the read-only mark of a file the host made; returns its attributes as
// they were (INVALID_FILE_ATTRIBUTES when it is not there).
DWORD LiftReadOnlyMark(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    }
    return attributes;
}

// Removes what an earlier run made in the work folder, files first; refuses
// (removing nothing) when the folder holds anything else.
bool ClearWorkFolder(const fs::path& work, std::string& error) {
    std::error_code failure;
    if (!fs::exists(work, failure) || fs::is_empty(work, failure)) {
        return true;
    }
    const std::string refusal = Narrow(work.wstring()) + " holds ";
    if (!fs::exists(work / kMarkerName, failure)) {
        error = refusal + "files that tovarra-sim did not make; nothing was removed. Choose "
                          "another --out folder.";
        return false;
    }
    std::vector<fs::path> made;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work, failure)) {
        fs::path relative = entry.path().lexically_relative(work);
        if (!MadeByHost(relative)) {
            error = refusal + Narrow(relative.wstring()) +
                    ", which tovarra-sim did not make; nothing was removed. Move it away or "
                    "choose another --out folder.";
            return false;
        }
        made.push_back(entry.path());
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) { // a folder after its files
        // A copy of a read-only INI is read-only too, and a read-only file cannot
        // be deleted (on Windows and under Wine): the mark is ours to lift.
        LiftReadOnlyMark(*it);
        fs::remove(*it, failure);
        if (failure) {
            error = Narrow(it->wstring()) + ": " + failure.message();
            return false;
        }
    }
    return true;
}

// The loaded module is the VR core image written here: at its own base, with
// its build's identity.
bool IsSyntheticImage(HMODULE module, const TitleRow& row) {
    // A module handle is the address where the image is mapped, so the PE headers can be read from
    // it directly. The base is compared first, then the build's time stamp and image size.
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    if (reinterpret_cast<uintptr_t>(module) != row.coreBase) {
        return false;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    return nt->FileHeader.TimeDateStamp == row.coreTimeDateStamp &&
           nt->OptionalHeader.SizeOfImage == row.coreSizeOfImage;
}

bool LoadLibraryInto(SimProcess& process, std::string& error) {
    fs::path dll = fs::path(process.workFolder) / L"TovarraVRHands.dll";
    process.library = LoadLibraryW(dll.c_str());
    if (process.library == nullptr) {
        error = "could not load " + Narrow(dll.wstring());
        return false;
    }
    process.renderRealHand = reinterpret_cast<decltype(process.renderRealHand)>(
        reinterpret_cast<void*>(GetProcAddress(process.library, "RenderRealHand")));
    process.traceXInputState = reinterpret_cast<decltype(process.traceXInputState)>(
        reinterpret_cast<void*>(GetProcAddress(process.library, "TraceXInputState")));
    // The library stays in process.library on this failure, so StopSimProcess still frees it.
    if (process.renderRealHand == nullptr || process.traceXInputState == nullptr) {
        error = "the DLL lacks its exports RenderRealHand and TraceXInputState";
        return false;
    }
    return true;
}

} // namespace

bool CopyFileOver(const std::wstring& from, const std::wstring& to, std::string& error) {
    // Not std::filesystem::copy_file: with overwrite_existing, mingw's fails under Wine
    // when the target exists ("File exists"). CopyFileW replaces it on both systems.
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        return true;
    }
    // Read before any other call can overwrite the thread's last error.
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = text != nullptr ? text : L"";
    LocalFree(text);
    // System messages end in a full stop and a line break: \"Access is denied.\" followed by CR LF
    // becomes \"Access is denied\", which fits into the longer sentence.
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                               reason.back() == L'.' || reason.back() == L' ')) {
        reason.pop_back();
    }
    error = "could not copy " + Narrow(from) + " to " + Narrow(to) + ": " +
            (reason.empty() ? "error " + std::to_string(code) : Narrow(reason));
    return false;
}

bool WriteGameIni(const SimOptions& options, const SimProcess& process, const IniKeys& keys,
                  std::string& error) {
    fs::path ini = fs::path(process.workFolder) / L"TovarraVRHands.ini";
    // The copy keeps a read-only mark of the player's file, as the DLL meets it
    // in the game; the host's own writes lift the mark for their moment.
    LiftReadOnlyMark(ini);
    std::error_code ignored;
    fs::remove(ini, ignored);
    if (!options.iniFile.empty() && !CopyFileOver(options.iniFile, ini.wstring(), error)) {
        return false;
    }
    IniKeys all = keys;
    if (options.watch) {
        all.emplace_back(L"LiveTuning", L"1");
    }
    const DWORD attributes = GetFileAttributesW(ini.c_str());
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !all.empty()) {
        SetFileAttributesW(ini.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    }
    bool written = true;
    for (const auto& [key, value] : all) {
        if (written && !WritePrivateProfileStringW(L"Hands", key, value, ini.c_str())) {
            error = "could not write " + Narrow(ini.wstring());
            written = false;
        }
    }
    if (readOnly && !all.empty()) {
        SetFileAttributesW(ini.c_str(), attributes);
    }
    return written;
}

// Unloads before loading, as LoadLibraryW on a module that is still loaded just raises its
// reference count and the DLL would not start afresh. After a false result, the function pointers
// in process must not be called.
bool ReloadSimLibrary(const SimOptions& options, SimProcess& process, const IniKeys& keys,
                      std::string& error) {
    if (process.library != nullptr) {
        FreeLibrary(process.library);
        process.library = nullptr;
    }
    return WriteGameIni(options, process, keys, error) && LoadLibraryInto(process, error);
}

bool GameIniHasPlacementKeys(const SimProcess& process) {
    const std::wstring ini = process.workFolder + L"\\TovarraVRHands.ini";
    return GetPrivateProfileIntW(L"Hands", L"PlacementKeys", 0, ini.c_str()) != 0;
}

std::string Narrow(const std::wstring& text) {
    // The size includes the terminating null: \"ab\" gives 3, so the string gets length 2 and the
    // second call's null lands on the string's own terminator. A failed conversion gives 0 and an
    // empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

// On false, process may hold some loaded modules; StopSimProcess releases them.
bool StartSimProcess(const SimOptions& options, SimProcess& process, std::string& error) {
    // Works in a subfolder of the output folder, so clearing it does not touch the pictures and
    // logs beside it.
    fs::path work = fs::path(options.outFolder) / L"game";
    if (!ClearWorkFolder(work, error)) {
        return false;
    }
    std::error_code failure;
    fs::create_directories(work / L"TovarraVRHands", failure);
    if (failure) {
        error = Narrow(work.wstring()) + ": " + failure.message();
        return false;
    }
    process.workFolder = work.wstring();
    // Written ahead of the copies, so a run that fails during them leaves a folder that the next
    // run recognises and may clear.
    if (!WriteFileText(work / kMarkerName, "Made by tovarra-sim, which clears this folder on "
                                           "its next run with the same --out.\r\n")) {
        error = "could not write into " + Narrow(work.wstring());
        return false;
    }
    fs::path dll = options.dllFile.empty() ? ProgramFolder() / L"TovarraVRHands.dll"
                                           : fs::path(options.dllFile);
    fs::path hands(options.handsFolder);
    const fs::path data = work / L"TovarraVRHands";
    if (!CopyFileOver(dll, (work / L"TovarraVRHands.dll").wstring(), error) ||
        !CopyFileOver(hands / L"vesk_tl.tvh", (data / L"vesk_tl.tvh").wstring(), error) ||
        !CopyFileOver(hands / L"vesk_tr.tvh", (data / L"vesk_tr.tvh").wstring(), error) ||
        !WriteGameIni(options, process, {}, error)) {
        return false;
    }
    if (!WriteGameImage(process.workFolder, Title::TovarraII) ||
        !WriteVrCoreImage(process.workFolder, Title::TovarraII, false)) {
        error = "could not write the synthetic game images into " + Narrow(process.workFolder);
        return false;
    }
    // The game and the VR core are in the process before the DLL comes.
    process.game = LoadLibraryW((work / L"Tovarra2.exe").c_str());
    process.core = LoadLibraryW((work / L"XINPUT1_3.dll").c_str());
    if (process.game == nullptr || process.core == nullptr) {
        error = "could not load the synthetic game images from " + Narrow(process.workFolder);
        return false;
    }
    // Nothing is written into a module that is not the simulated VR core.
    if (GetModuleHandleW(L"XINPUT1_3.dll") != process.core ||
        !IsSyntheticImage(process.core, RowOf(Title::TovarraII))) {
        process.core = nullptr; // not ours: StopSimProcess leaves it alone
        error = RunningUnderWine()
                    ? std::string("Wine loaded its own XINPUT1_3.dll in place of the simulated "
                                  "VR core; run tovarra-sim with ") +
                          kWineOverrideAdvice + " in its environment"
                    : "another XINPUT1_3.dll is loaded in place of the simulated VR core";
        return false;
    }
    return LoadLibraryInto(process, error);
}

// The DLL goes first, while the images it works on are still mapped. Each handle is checked, and
// the reset at the end makes a second call harmless.
void StopSimProcess(SimProcess& process) {
    if (process.library != nullptr) {
        FreeLibrary(process.library);
    }
    if (process.core != nullptr) {
        FreeLibrary(process.core);
    }
    if (process.game != nullptr) {
        FreeLibrary(process.game);
    }
    process = SimProcess{};
}
