// tovarra-sim: plays the game and the VR core around the real TovarraVRHands.dll,
// so that hand files and settings can be previewed before starting the game.
#include "package_paths.h"
#include "pictures.h"
#include "scene.h"
#include "session.h"
#include "sim_setup.h"
#include "watch.h"

#include <cstdio>
#include <cwchar>
#include <filesystem>

namespace {

const char kUsage[] =
    "usage: tovarra-sim [--hands DIR] [--ini FILE] [--out DIR] [--dll FILE] [--press-keys]\n"
    "                   [--watch] [--watch-seconds N] | --version | --help\n"
    "  --hands DIR        folder with vesk_tl.tvh and vesk_tr.tvh\n"
    "  --ini FILE         TovarraVRHands.ini to use (default: none, every key at its default)\n"
    "  --out DIR          where the pictures, the timeline and the log go (default:\n"
    "                     tovarra-sim-out); DIR\\game is the host's own and is cleared on the\n"
    "                     next run, so a DIR\\game holding anything else is refused\n"
    "  --dll FILE         the DLL to run (default: TovarraVRHands.dll beside this program)\n"
    "  --press-keys       pose the thumb with real key presses, as a player would; they go to\n"
    "                     the whole desktop (default: pose it through the INI)\n"
    "  --watch            keep running: each time the INI or a hand file changes, the DLL\n"
    "                     reloads it (live tuning) and the pictures are rendered again\n"
    "  --watch-seconds N  with --watch: stop after N seconds (default: run until stopped)\n"
    "  --help             this text\n"
    "Unzipped with the release, it finds the DLL, the INI and the TovarraVRHands folder\n"
    "beside itself or one folder up; the options override what it finds.\n";

enum class Parsed { Run, Help, Wrong };

Parsed ParseArguments(int argc, wchar_t** argv, SimOptions& options) {
    options.outFolder = L"tovarra-sim-out";
    for (int i = 1; i < argc; ++i) {
        std::wstring name = argv[i];
        if (name == L"--help" || name == L"-h") {
            return Parsed::Help;
        }
        if (name == L"--press-keys") {
            options.pressKeys = true;
            continue;
        }
        if (name == L"--watch") {
            options.watch = true;
            continue;
        }
        if (i + 1 >= argc) {
            return Parsed::Wrong;
        }
        std::wstring value = argv[++i];
        if (name == L"--hands") {
            options.handsFolder = value;
        } else if (name == L"--ini") {
            options.iniFile = value;
        } else if (name == L"--out") {
            options.outFolder = value;
        } else if (name == L"--dll") {
            options.dllFile = value;
        } else if (name == L"--watch-seconds") {
            wchar_t* end = nullptr;
            long seconds = std::wcstol(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != L'\0' || seconds < 0) {
                return Parsed::Wrong;
            }
            options.watch = true;
            options.watchSeconds = int(seconds);
        } else {
            return Parsed::Wrong;
        }
    }
    return options.handsFolder.empty() ? Parsed::Wrong : Parsed::Run;
}

struct Run {
    SimProcess process;
    Scene scene;
    std::FILE* timeline = nullptr;
    ~Run() {
        if (timeline != nullptr) {
            std::fclose(timeline);
        }
        DestroyScene(scene);
        StopSimProcess(process);
    }
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "tovarra-sim: %s\n", message.c_str());
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    StartTimelineClock();
    if (argc == 2 && std::wcscmp(argv[1], L"--version") == 0) {
        std::puts("tovarra-sim " TVH_VERSION);
        return 0;
    }
    SimOptions options;
    FillPackageDefaults(options);
    switch (ParseArguments(argc, argv, options)) {
    case Parsed::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Parsed::Wrong:
        std::fputs(kUsage, stderr);
        return 2;
    case Parsed::Run:
        break;
    }
    namespace fs = std::filesystem;
    std::error_code ignored;
    options.outFolder = fs::absolute(options.outFolder, ignored).wstring();
    std::wstring pictures = options.outFolder + L"\\pictures";
    fs::create_directories(pictures, ignored);

    std::printf("[1/4] Starting the simulated game in %s\n",
                Narrow(options.outFolder + L"\\game").c_str());
    Run run;
    std::string error;
    if (!StartSimProcess(options, run.process, error)) {
        return Fail(error);
    }
    std::wstring timelinePath = options.outFolder + L"\\timeline.txt";
    run.timeline = _wfopen(timelinePath.c_str(), L"w");
    if (run.timeline == nullptr) {
        return Fail("cannot write " + Narrow(timelinePath));
    }
    if (!CreateScene(run.scene, 1280, 720, error)) {
        return Fail(error);
    }

    std::printf("[2/4] Drawing the hands\n");
    long logOffset = 0;
    auto showLog = [&] { ShowNewLogLines(run.process, logOffset, run.timeline); };
    auto poseThroughIni = [&](const IniKeys& keys) {
        return ReloadSimLibrary(options, run.process, keys, error);
    };
    HandPictures drawn = RenderHandPictures(run.scene, run.process, pictures, options.pressKeys,
                                            showLog, poseThroughIni);
    for (const std::wstring& picture : drawn.written) {
        std::printf("      wrote %s\n", Narrow(picture).c_str());
    }
    showLog();
    std::wstring log = options.outFolder + L"\\game\\TovarraVRHands.log";
    if (!drawn.drew) {
        return Fail("the DLL drew no hands: its renderer did not initialise (see " +
                    Narrow(log) + "; are both hand files valid?)");
    }
    if (!error.empty()) {
        return Fail(error);
    }
    // Back to the user's own settings after the thumb stills.
    if (!options.pressKeys && !ReloadSimLibrary(options, run.process, {}, error)) {
        return Fail(error);
    }

    if (options.watch) {
        RenderPlacementPictures(run.scene, run.process, pictures);
        WatchAndRender(options, run.process, run.scene, pictures, logOffset, run.timeline);
    } else {
        std::printf("[3/4] Playing a session of the frame-rate controller\n");
        PlayControllerSession(run.process, logOffset, run.timeline);
    }

    std::printf("[4/4] Unloading the DLL\n");
    FreeLibrary(run.process.library);
    run.process.library = nullptr;
    ReportGameAfterUnload(run.process, run.timeline);

    std::printf("\nPictures: %s\nTimeline: %s\nDLL log:  %s\n", Narrow(pictures).c_str(),
                Narrow(timelinePath).c_str(), Narrow(log).c_str());
    return 0;
}
