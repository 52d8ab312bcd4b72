// tovarra-sim: plays the game and the VR core around the real TovarraVRHands.dll,
// so that hand files and settings can be previewed before starting the game.
#include "package_paths.h"
#include "pictures.h"
#include "scene.h"
#include "session.h"
#include "sim_setup.h"

#include <cstdio>
#include <cwchar>
#include <filesystem>

namespace {

const char kUsage[] =
    "usage: tovarra-sim [--hands DIR] [--ini FILE] [--out DIR] [--dll FILE] | --version\n"
    "  --hands DIR  folder with vesk_tl.tvh and vesk_tr.tvh\n"
    "  --ini FILE   TovarraVRHands.ini to use (default: none, every key at its default)\n"
    "  --out DIR    where the pictures, the timeline and the log go (default: tovarra-sim-out)\n"
    "  --dll FILE   the DLL to run (default: TovarraVRHands.dll beside this program)\n"
    "Unzipped with the release, it finds the DLL, the INI and the TovarraVRHands folder\n"
    "beside itself or one folder up; the options override what it finds.\n";

bool ParseArguments(int argc, wchar_t** argv, SimOptions& options) {
    options.outFolder = L"tovarra-sim-out";
    for (int i = 1; i < argc; ++i) {
        std::wstring name = argv[i];
        if (i + 1 >= argc) {
            return false;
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
        } else {
            return false;
        }
    }
    return !options.handsFolder.empty();
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--version") == 0) {
        std::puts("tovarra-sim " TVH_VERSION);
        return 0;
    }
    SimOptions options;
    FillPackageDefaults(options);
    if (!ParseArguments(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    std::error_code ignored;
    options.outFolder = fs::absolute(options.outFolder, ignored).wstring();
    std::wstring pictures = options.outFolder + L"\\pictures";
    fs::create_directories(pictures, ignored);

    std::printf("[1/4] Starting the simulated game in %s\n",
                Narrow(options.outFolder + L"\\game").c_str());
    SimProcess process;
    std::string error;
    if (!StartSimProcess(options, process, error)) {
        std::fprintf(stderr, "tovarra-sim: %s\n", error.c_str());
        StopSimProcess(process);
        return 1;
    }

    std::wstring timelinePath = options.outFolder + L"\\timeline.txt";
    std::FILE* timeline = _wfopen(timelinePath.c_str(), L"w");
    Scene scene;
    if (timeline == nullptr) {
        error = "cannot write " + Narrow(timelinePath);
    } else {
        CreateScene(scene, 1280, 720, error);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "tovarra-sim: %s\n", error.c_str());
        DestroyScene(scene);
        StopSimProcess(process);
        return 1;
    }

    std::printf("[2/4] Drawing the hands\n");
    long logOffset = 0;
    for (const std::wstring& picture : RenderHandPictures(scene, process, pictures)) {
        std::printf("      wrote %s\n", Narrow(picture).c_str());
    }
    ShowNewLogLines(process, logOffset, timeline);

    std::printf("[3/4] Playing a session of the frame-rate controller\n");
    PlayControllerSession(process, logOffset, timeline);

    std::printf("[4/4] Unloading the DLL\n");
    FreeLibrary(process.library);
    process.library = nullptr;
    ReportGameAfterUnload(process, timeline);
    std::fclose(timeline);
    DestroyScene(scene);
    StopSimProcess(process);

    std::wstring log = options.outFolder + L"\\game\\TovarraVRHands.log";
    std::printf("\nPictures: %s\nTimeline: %s\nDLL log:  %s\n", Narrow(pictures).c_str(),
                Narrow(timelinePath).c_str(), Narrow(log).c_str());
    return 0;
}
