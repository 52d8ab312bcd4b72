/*
 * Decides whether a run may use its --out folder and then prepares it. The checks that can refuse
 * the folder come before anything is created or deleted, so a refusal leaves the disk as it was.
 * Only after the marker is written are an earlier run's pictures deleted.
 */
#include "out_folder.h"

#include "pictures.h"
#include "sim_setup.h"

#include <windows.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kMarkerName = L"tovarra-sim.made";

// Errors are dropped on purpose: a marker that cannot be looked up counts as absent, which leads
// to a refusal.
bool HasMarker(const fs::path& folder) {
    std::error_code ignored;
    // Before the marker moved up, an earlier version marked only DIR\game.
    return fs::is_regular_file(folder / kMarkerName, ignored) ||
           fs::is_regular_file(folder / L"game" / kMarkerName, ignored);
}

} // namespace

bool ClaimOutFolder(const std::wstring& name, std::string& error) {
    const fs::path folder(name);
    std::error_code failure;
    if (fs::exists(folder, failure) && !fs::is_directory(folder, failure)) {
        error = "--out " + Narrow(name) + ": is a file, not a folder";
        return false;
    }
    // is_empty gives false when the folder cannot be listed, so such a folder is refused too
    // unless its marker is found.
    if (fs::exists(folder, failure) && !fs::is_empty(folder, failure) && !HasMarker(folder)) {
        error = "--out " + Narrow(name) +
                " holds files that tovarra-sim did not write; nothing was removed or "
                "overwritten. Choose a new or empty folder.";
        return false;
    }
    // The result is not looked at here, because creating the marker fails, and is reported, when
    // the folder could not be made.
    fs::create_directories(folder, failure);
    const std::string marker = "Written by tovarra-sim, which replaces its own files here on its "
                               "next run with the same --out.\r\n";
    HANDLE file = CreateFileW((folder / kMarkerName).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE &&
              WriteFile(file, marker.data(), DWORD(marker.size()), &written, nullptr) &&
              written == marker.size();
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    if (!ok) {
        error = "cannot write into --out " + Narrow(name);
        return false;
    }
    for (const wchar_t* picture : kPictureNames) {
        fs::path path = folder / L"pictures" / picture;
        // Removing a file that is not there sets no error, so only a picture that exists and
        // cannot be deleted ends the run.
        fs::remove(path, failure);
        if (failure) {
            error = "cannot remove the earlier run's " + Narrow(path.wstring()) + ": " +
                    failure.message();
            return false;
        }
    }
    // Made again when this run draws; an empty one of an earlier run goes.
    if (fs::is_empty(folder / L"pictures", failure) && !failure) {
        fs::remove(folder / L"pictures", failure);
    }
    return true;
}
