// tovarra-sim: plays the game and the VR core around the real TovarraVRHands.dll,
// so that hand files and settings can be previewed before starting the game.
#include "crash_line.h"
#include "hand_check.h"
#include "ini_check.h"
#include "out_folder.h"
#include "package_paths.h"
#include "pictures.h"
#include "scene.h"
#include "session.h"
#include "sim_arguments.h"
#include "sim_setup.h"
#include "watch.h"
#include "wine_override.h"

#include <cstdio>
#include <cwchar>
#include <filesystem>

namespace {

struct Run {
    SimProcess process;
    Scene scene;
    std::FILE* timeline = nullptr;
    // Runs at every return of wmain after `run` is made, also when StartSimProcess or CreateScene
    // has failed, so both calls below must cope with a scene or process that was not fully set up.
    ~Run() {
        if (timeline != nullptr) {
            std::fclose(timeline);
        }
        DestroyScene(scene);
        StopSimProcess(process);
    }
};

// Returns the exit status 1, so that a caller can report and leave in one statement. Wrong
// arguments end with 2 instead.
int Fail(const std::string& message) {
    std::fprintf(stderr, "tovarra-sim: %s\n", message.c_str());
    return 1;
}

void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) {
        std::printf("warning: %s\n", warning.c_str());
    }
    // Output to a pipe or file is buffered; flushing puts the warnings out before a later error on
    // stderr.
    std::fflush(stdout);
}

// What the player gave, checked before the DLL starts: a missing folder or
// file, or a hand file the DLL would not load, ends the run with its reason.
bool CheckInputs(const SimOptions& options, std::string& error) {
    namespace fs = std::filesystem;
    // Selects the overloads that do not throw: a path that cannot be examined counts as absent and
    // gets the ordinary message.
    std::error_code ignored;
    if (!fs::is_directory(options.handsFolder, ignored)) {
        error = "--hands " + Narrow(options.handsFolder) + ": no such folder";
        return false;
    }
    if (!options.iniFile.empty() && !fs::is_regular_file(options.iniFile, ignored)) {
        error = "--ini " + Narrow(options.iniFile) + ": no such file";
        return false;
    }
    for (const wchar_t* name : {L"vesk_tl.tvh", L"vesk_tr.tvh"}) {
        const fs::path hand = fs::path(options.handsFolder) / name;
        // Only a folder under the file's name is caught here; a file that is missing is left to
        // the hand check below.
        if (fs::is_directory(hand, ignored)) {
            error = Narrow(hand.wstring()) + " is a folder, not a hand file: put the hand file " +
                    Narrow(name) + " there in its place (tvh sample writes the shipped ones)";
            return false;
        }
    }
    std::vector<std::string> errors, warnings;
    if (!options.iniFile.empty()) {
        for (const std::string& warning : CheckIniFile(options.iniFile)) {
            warnings.push_back(Narrow(options.iniFile) + ": " + warning);
        }
    }
    bool handsLoad = CheckHandFiles(options.handsFolder, errors, warnings);
    // Printed before the result is known to the caller, so the warnings appear even when a hand
    // file stops the run. INI warnings alone do not stop it.
    PrintWarnings(warnings);
    if (!options.iniFile.empty() && IniIsReadOnly(options.iniFile)) {
        const bool placementKeys = GetPrivateProfileIntW(L"Hands", L"PlacementKeys", 0,
                                                         options.iniFile.c_str()) != 0;
        std::printf("note: %s is read-only: the thumb keys move the thumb%s for the rest of a "
                    "game's run, but their changes are not saved (make the file writable to "
                    "keep them)\n",
                    Narrow(options.iniFile).c_str(),
                    placementKeys ? ", and the placement keys the hands," : "");
        std::fflush(stdout);
    }
    for (const std::string& line : errors) {
        // Fail puts the program's name before the first line only, so each further line brings its
        // own. Two bad hand files thus give two lines of the same form.
        error += (error.empty() ? "" : "\ntovarra-sim: ") + line;
    }
    return handsLoad;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    InstallCrashLine("tovarra-sim");
    StartTimelineClock();
    SimOptions options;
    FillPackageDefaults(options);
    // Copied before the arguments are parsed, so the help text shows the package's defaults and
    // not values given on the same command line.
    const SimOptions defaults = options;
    std::string error;
    switch (ParseArguments(argc, argv, options, error)) {
    case Parsed::Help:
        std::fputs(UsageText(defaults).c_str(), stdout);
        return 0;
    case Parsed::Version:
        std::puts("tovarra-sim " TVH_VERSION);
        return 0;
    case Parsed::Wrong:
        std::fprintf(stderr, "tovarra-sim: %s (see tovarra-sim --help)\n", error.c_str());
        return 2;
    case Parsed::Run:
        break;
    }
    DWORD restartedStatus = 0;
    // When this is true the process ends with the status it was handed. It stands before the
    // output folder is claimed, so this process has changed nothing there by then.
    if (RunAgainWithWineOverride(restartedStatus)) {
        return int(restartedStatus);
    }
    namespace fs = std::filesystem;
    std::error_code ignored;
    const fs::path dll = options.dllFile.empty() ? ProgramFolder() / L"TovarraVRHands.dll"
                                                 : fs::path(options.dllFile);
    if (!fs::is_regular_file(dll, ignored)) {
        return Fail(Narrow(dll.wstring()) +
                    (fs::exists(dll, ignored) ? " is not a file" : ": no such file") +
                    " (an antivirus may have quarantined it: restore it, or unpack it from the "
                    "release zip again; or give --dll FILE)");
    }
    // Made absolute once, because the pictures, timeline and log paths below are all built from
    // it.
    options.outFolder = fs::absolute(options.outFolder, ignored).wstring();
    // The folder first: what an earlier run left there goes even when this one
    // stops at its inputs.
    if (!ClaimOutFolder(options.outFolder, error) || !CheckInputs(options, error)) {
        return Fail(error);
    }
    const std::wstring pictures = options.outFolder + L"\\pictures";
    fs::create_directories(pictures, ignored);
    // A run that fails leaves no empty pictures folder behind.
    struct EmptyFolderRemoval {
        // Declared before `run`, so it is destroyed after it, when the timeline is closed and the
        // scene is gone. The folder is removed only if it can be read and is empty; a run that
        // wrote pictures keeps it.
        fs::path folder;
        ~EmptyFolderRemoval() {
            std::error_code notEmpty;
            if (fs::is_empty(folder, notEmpty) && !notEmpty) {
                fs::remove(folder, notEmpty);
            }
        }
    } removal{pictures};

    std::printf("[1/4] Starting the simulated game in %s\n",
                Narrow(options.outFolder + L"\\game").c_str());
    Run run;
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
    // One offset serves the whole run: the drawing, the watch and the controller session are all
    // given it along with the same timeline.
    long logOffset = 0;
    auto showLog = [&] { ShowNewLogLines(run.process, logOffset, run.timeline); };
    // Writes the reason of a failed reload into the outer `error`, which is looked at after the
    // drawing returns.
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
    // Tested before `error`, so a renderer that did not start is reported with the log's path,
    // even if a reload failed as well.
    if (!drawn.drew) {
        return Fail("the DLL drew no hands: its renderer did not initialise (see " +
                    Narrow(log) + "; are both hand files valid?)");
    }
    // Any earlier failure has already returned, so text found here comes from a reload during the
    // drawing.
    if (!error.empty()) {
        return Fail(error);
    }
    // Back to the user's own settings after the thumb stills.
    if (!options.pressKeys && !ReloadSimLibrary(options, run.process, {}, error)) {
        return Fail(error);
    }

    if (options.watch) {
        RenderPlacementPictures(run.scene, run.process, pictures);
        // A failed watch ends the run with status 1 and no further message from here; `run` still
        // cleans up.
        if (!WatchAndRender(options, run.process, run.scene, pictures, logOffset, run.timeline)) {
            return 1;
        }
    } else {
        std::printf("[3/4] Playing a session of the frame-rate controller\n");
        PlayControllerSession(run.process, logOffset, run.timeline);
    }

    showLog();
    std::printf("[4/4] Unloading the DLL\n");
    FreeLibrary(run.process.library);
    // Cleared so that StopSimProcess, which ~Run calls later, does not find the handle of a
    // library already freed.
    run.process.library = nullptr;
    // Picks up what was added to the log while the library was being unloaded, before the report
    // on the game's state.
    showLog();
    ReportGameAfterUnload(run.process, run.timeline);

    std::printf("\nPictures: %s\nTimeline: %s\nDLL log:  %s\n", Narrow(pictures).c_str(),
                Narrow(timelinePath).c_str(), Narrow(log).c_str());
    return 0;
}
