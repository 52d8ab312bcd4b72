#include "watch.h"

#include "pictures.h"
#include "session.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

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
};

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

void WatchAndRender(const SimOptions& options, SimProcess& process, Scene& scene,
                    const std::wstring& pictureFolder, long& logOffset, std::FILE* timeline) {
    const fs::path hands(options.handsFolder);
    const fs::path data = fs::path(process.workFolder) / L"TovarraVRHands";
    std::vector<Source> sources = {
        {(hands / L"vesk_tl.tvh").wstring(), (data / L"vesk_tl.tvh").wstring(), {}},
        {(hands / L"vesk_tr.tvh").wstring(), (data / L"vesk_tr.tvh").wstring(), {}}};
    if (!options.iniFile.empty()) {
        sources.push_back({options.iniFile, L"", {}});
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
    while (GetTickCount64() < end) {
        for (Source& source : sources) {
            Stamp now = StampOf(source.from);
            // A file that is missing for the moment is no change.
            if (now == Stamp{} || now == source.copied) {
                continue;
            }
            std::string error;
            std::error_code failure;
            bool copied = source.to.empty()
                              ? WriteGameIni(options, process, {}, error)
                              : fs::copy_file(source.from, source.to,
                                              fs::copy_options::overwrite_existing, failure);
            if (copied) { // otherwise (held by its writer) next time
                source.copied = now;
            }
        }
        // The DLL looks at its files during its draws.
        DrawHandFrame(scene, process);
        for (const std::string& line : ShowNewLogLines(process, logOffset, timeline)) {
            if (IsReloadLine(line)) {
                RenderPlacementPictures(scene, process, pictureFolder);
                std::printf("      pictures rendered again\n");
                std::fflush(stdout);
            }
        }
        Sleep(20);
    }
}
