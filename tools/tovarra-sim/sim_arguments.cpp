/*
 * Turns the command line into SimOptions and builds the usage text. ParseArguments makes one pass
 * from left to right, storing values as it goes, and stops at the first mistake or at a request
 * for help or the version. UsageText reports the defaults, so it needs the options as they were
 * before parsing overwrote them.
 */
#include "sim_arguments.h"

#include "package_paths.h"

#include <cwchar>
#include <filesystem>

namespace {

// Relative, so it lands in the current directory; UsageText shows it as an absolute path.
constexpr const wchar_t* kDefaultOut = L"tovarra-sim-out";

std::string Quoted(const std::wstring& text) {
    return "\"" + Narrow(text) + "\"";
}

} // namespace

// Options read before a Wrong, Help or Version result stay stored in options. When an option is
// repeated, the last value wins.
Parsed ParseArguments(int argc, wchar_t** argv, SimOptions& options, std::string& error) {
    options.outFolder = kDefaultOut;
    for (int i = 1; i < argc; ++i) {
        const std::wstring name = argv[i];
        // Returns at once: later arguments are not looked at, but a mistake earlier on the line is
        // reported first.
        if (name == L"--help" || name == L"-h") {
            return Parsed::Help;
        }
        if (name == L"--version") {
            return Parsed::Version;
        }
        if (name == L"--press-keys") {
            options.pressKeys = true;
            continue;
        }
        if (name == L"--watch") {
            options.watch = true;
            continue;
        }
        // Options that take text share one path through a pointer to their field. --watch-seconds
        // also takes a value but needs a number, so it keeps a null target and is told apart by
        // name below.
        std::wstring* target = name == L"--hands" ? &options.handsFolder
                               : name == L"--ini" ? &options.iniFile
                               : name == L"--out" ? &options.outFolder
                               : name == L"--dll" ? &options.dllFile
                                                  : nullptr;
        if (target == nullptr && name != L"--watch-seconds") {
            // rfind with position 0 tests only for a prefix: a leading dash means an unknown
            // option, anything else a stray value.
            error = name.rfind(L"-", 0) == 0 ? Narrow(name) + ": not an option of tovarra-sim"
                                             : Quoted(name) + ": unexpected argument (every "
                                                              "value follows its option)";
            return Parsed::Wrong;
        }
        // A next argument starting with two dashes counts as a forgotten value, so "--out --watch"
        // fails instead of naming a folder "--watch". A single dash passes: "-5" reaches the
        // number check below.
        if (i + 1 >= argc || std::wstring(argv[i + 1]).rfind(L"--", 0) == 0) {
            error = Narrow(name) + " needs a value";
            return Parsed::Wrong;
        }
        const std::wstring value = argv[++i];
        if (target != nullptr) {
            *target = value;
            continue;
        }
        wchar_t* end = nullptr;
        long seconds = std::wcstol(value.c_str(), &end, 10);
        // An empty value leaves end at the start, and "10s" leaves it at the "s"; both are
        // refused. The limit of 31536000 seconds (365 days) also catches wcstol's clamped overflow
        // result and keeps the cast to int lossless. Zero is accepted.
        if (end == value.c_str() || *end != L'\0' || seconds < 0 || seconds > 86400 * 365) {
            error = "--watch-seconds " + Quoted(value) + ": not a whole number of seconds";
            return Parsed::Wrong;
        }
        options.watch = true; // a length of the watch is a watch
        options.watchSeconds = int(seconds);
    }
    // Checked after the loop, so --hands can fill a missing default and --help works without any
    // hands folder.
    if (options.handsFolder.empty()) {
        error = "no hands folder: give --hands DIR (no TovarraVRHands folder was found beside "
                "this program or one folder up)";
        return Parsed::Wrong;
    }
    return Parsed::Run;
}

std::string UsageText(const SimOptions& defaults) {
    namespace fs = std::filesystem;
    // Selects the overload of fs::absolute that does not throw; its failure is not reported.
    std::error_code ignored;
    const std::string hands = defaults.handsFolder.empty()
                                  ? "none found beside the DLL: give --hands"
                                  : Narrow(defaults.handsFolder);
    const std::string ini = defaults.iniFile.empty() ? "none found: every key at its default"
                                                     : Narrow(defaults.iniFile);
    // The same fallback that StartSimProcess uses when dllFile is empty; keep the two in step.
    const std::string dll = defaults.dllFile.empty()
                                ? Narrow((ProgramFolder() / L"TovarraVRHands.dll").wstring())
                                : Narrow(defaults.dllFile);
    // Taken from the constant, not from defaults.outFolder, because ParseArguments is what puts
    // the default there.
    const std::string out = Narrow(fs::absolute(kDefaultOut, ignored).wstring());
    return "usage: tovarra-sim [--hands DIR] [--ini FILE] [--out DIR] [--dll FILE] [--press-keys]\n"
           "                   [--watch] [--watch-seconds N] | --version | --help\n"
           "Runs TovarraVRHands.dll beside a simulated game and VR core and writes pictures\n"
           "of the hands, the placement sheet and a timeline of the frame-rate controller.\n"
           "  --hands DIR        folder with vesk_tl.tvh and vesk_tr.tvh\n"
           "                     (default: " + hands + ")\n"
           "  --ini FILE         the TovarraVRHands.ini to use\n"
           "                     (default: " + ini + ")\n"
           "  --out DIR          where the pictures, the timeline and the log go\n"
           "                     (default: " + out + ");\n"
           "                     a folder tovarra-sim did not make must be empty; in one it\n"
           "                     made, it replaces only its own files, and DIR\\game only\n"
           "                     if that holds nothing else\n"
           "  --dll FILE         the DLL to run (default: " + dll + ")\n"
           "  --press-keys       pose the thumb with real key presses, as a player would; they go\n"
           "                     to the whole desktop (default: pose it through the INI)\n"
           "  --watch            keep running: each time the INI or a hand file changes, the DLL\n"
           "                     reloads it (live tuning) and the pictures are rendered again\n"
           "  --watch-seconds N  watch for N seconds, then stop (--watch alone: until Ctrl+C)\n"
           "  --version          the version\n"
           "  --help             this text\n"
           "The defaults come from where this program is: the first folder, beside it or one\n"
           "folder up, that holds TovarraVRHands.dll (as the release zip unpacks).\n";
}
