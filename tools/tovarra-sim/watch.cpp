#include "watch.h"

#include "hand_check.h"
#include "ini_check.h"
#include "pictures.h"
#include "session.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

// A file's last-write time and size; all zero when it cannot be looked at.
struct Stamp {
    ULONGLONG written = 0;
    ULONGLONG size = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return {};
    }
    return Stamp{(ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime,
                 (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

struct Source {
    std::wstring from;
    std::wstring to; // empty: the INI, written with the game's own keys
    Stamp copied;
    Stamp failed; // the file as it was when its copy failed
};

// What the DLL will make of a file just copied, as the start reports it.
void ReportProblems(const Source& source) {
    std::vector<std::string> errors, warnings;
    if (source.to.empty()) {
        warnings = CheckIniFile(source.from);
        for (std::string& warning : warnings) {
            warning = Narrow(source.from) + ": " + warning;
        }
    } else {
        CheckHandFile(source.from, errors, warnings);
    }
    for (const std::string& line : errors) {
        std::printf("      %s\n", line.c_str());
    }
    for (const std::string& line : warnings) {
        std::printf("warning: %s\n", line.c_str());
    }
    std::fflush(stdout);
}

// Every picture again with what the DLL holds now: the real hands, the sheet,
// and the thumb stills (each through a fresh load with the thumb in the INI,
// then a load with the player's own INI again). False when a load failed.
bool RenderAgain(const SimOptions& options, SimProcess& process, Scene& scene,
                 const std::wstring& folder, long& logOffset, std::FILE* timeline) {
    RenderPlacementPictures(scene, process, folder);
    std::string error;
    HandPictures thumbs;
    RenderThumbPictures(
        scene, process, folder, false, [] {},
        [&](const IniKeys& keys) { return ReloadSimLibrary(options, process, keys, error); },
        thumbs);
    // The fresh load takes the files as they are now, the ones just drawn, before
    // the next copy: a file copied later is a change it applies and reports.
    if (error.empty() && ReloadSimLibrary(options, process, {}, error)) {
        DrawHandFrame(scene, process);
    }
    // The loads' own lines, shown now so that they are not taken for reloads.
    ShowNewLogLines(process, logOffset, timeline);
    if (!error.empty()) {
        std::fprintf(stderr, "tovarra-sim: %s\n", error.c_str());
        return false;
    }
    std::printf("      pictures rendered again\n");
    std::fflush(stdout);
    return true;
}

// The player's hand files that the DLL would not load, named; empty when both load.
std::string HandFilesNotLoading(const SimOptions& options) {
    std::string names;
    for (const wchar_t* name : {L"vesk_tl.tvh", L"vesk_tr.tvh"}) {
        std::vector<std::string> errors, warnings;
        const std::wstring path = options.handsFolder + L"\\" + name;
        if (!CheckHandFile(path, errors, warnings)) {
            names += (names.empty() ? "" : " and ") + Narrow(path);
        }
    }
    return names;
}

bool IsReloadLine(const std::string& line) {
    for (const char* lead : {"Vesk hand settings reloaded.", "Vesk hand cache files reloaded.",
                             "Could not reload the Vesk hand cache files",
                             "Could not apply the reloaded Vesk hand settings"}) {
        if (line.rfind(lead, 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace fs = std::filesystem;

bool WatchAndRender(const SimOptions& options, SimProcess& process, Scene& scene,
                    const std::wstring& pictureFolder, long& logOffset, std::FILE* timeline) {
    const fs::path hands(options.handsFolder);
    const fs::path data = fs::path(process.workFolder) / L"TovarraVRHands";
    std::vector<Source> sources = {
        {(hands / L"vesk_tl.tvh").wstring(), (data / L"vesk_tl.tvh").wstring(), {}, {}},
        {(hands / L"vesk_tr.tvh").wstring(), (data / L"vesk_tr.tvh").wstring(), {}, {}}};
    if (!options.iniFile.empty()) {
        sources.push_back({options.iniFile, L"", {}, {}});
    }
    for (Source& source : sources) {
        source.copied = StampOf(source.from); // copied by the start
    }
    std::printf("[3/4] Watching the INI and the hand files%s\n",
                options.watchSeconds < 0 ? " (stop with Ctrl+C)" : "");
    std::fflush(stdout);

    const ULONGLONG end = options.watchSeconds < 0
                              ? ~0ULL
                              : GetTickCount64() + ULONGLONG(options.watchSeconds) * 1000;
    std::string waitingFor; // the hand files that do not load, as last said
    while (GetTickCount64() < end) {
        bool copiedOne = false;
        for (Source& source : sources) {
            Stamp now = StampOf(source.from);
            // A file that is missing for the moment is no change.
            if (now == Stamp{} || now == source.copied || now == source.failed) {
                continue;
            }
            std::string error;
            bool copied = source.to.empty() ? WriteGameIni(options, process, {}, error)
                                            : CopyFileOver(source.from, source.to, error);
            if (!copied) { // held by its writer, perhaps: tried again at its next change
                std::printf("      %s; the DLL keeps the previous file\n", error.c_str());
                std::fflush(stdout);
                source.failed = now;
                continue;
            }
            source.copied = now;
            source.failed = {};
            copiedOne = true;
            ReportProblems(source);
        }
        // The DLL looks at its files during its draws.
        const bool drawing = DrawHandFrame(scene, process);
        bool reloaded = false;
        for (const std::string& line : ShowNewLogLines(process, logOffset, timeline)) {
            reloaded = reloaded || IsReloadLine(line);
        }
        if (copiedOne || reloaded) {
            const std::string broken = HandFilesNotLoading(options);
            if (!broken.empty()) {
                // A fresh load now would leave the DLL without hands: it keeps
                // the ones it has, and its live tuning takes the next good file.
                if (broken != waitingFor || reloaded) {
                    std::printf("      waiting for %s to load: the DLL keeps the hands it had%s; "
                                "every picture is rendered again once both hand files load\n",
                                broken.c_str(),
                                drawing ? ", the hands' pictures and the sheet show them" : "");
                    std::fflush(stdout);
                }
                if (reloaded && drawing) {
                    RenderPlacementPictures(scene, process, pictureFolder);
                }
                waitingFor = broken;
            } else if (reloaded || !drawing) {
                // Without hands the DLL reloads nothing: a fresh load takes the files.
                waitingFor.clear();
                if (!RenderAgain(options, process, scene, pictureFolder, logOffset, timeline)) {
                    return false;
                }
            }
        }
        Sleep(20);
    }
    return true;
}
