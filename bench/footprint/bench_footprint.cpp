// Figures for what the DLL costs the game's process: its file size (and the part
// that is loaded, without debug information) against a DLL that does nothing,
// linked the same way; and the process's private bytes once the DLL is loaded
// and idle (worker ticking, controller armed) and once the renderer has
// initialised with both hands at every limit, against the same process just
// before the DLL was loaded (device, game and VR core already there). Each round
// runs in a fresh process of this program: Wine's Direct3D keeps the memory of
// released resources for reuse, so a second load in the same process would start
// from a different process.
#include "bench_figures.h"
#include "bench_process.h"
#include "bench_row.h"
#include "hand_scenario.h"
#include "maximum_hand_file.h"

#include "synthetic_pe.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr DWORD kIdleMs = 300; // the worker has started, armed and ticked many times
constexpr double kMiB = 1024.0 * 1024.0;
constexpr char kInitializedLine[] = "Vesk hand renderer initialized.";

double PrivateMiB() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    // Windows gives the commit charge in both fields; Wine 8 leaves PrivateUsage 0
    // and counts the process's resident anonymous memory in PagefileUsage.
    SIZE_T bytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    return double(bytes) / kMiB;
}

template <typename T> T Read(const std::string& bytes, size_t offset) {
    T value = {};
    if (offset + sizeof value <= bytes.size()) {
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    }
    return value;
}

struct FileSizes {
    double fileKiB = 0;
    double loadedKiB = 0; // the sections' raw bytes without the debug sections
};

// Long section names ("/4") point into the COFF string table after the symbols.
std::string SectionName(const std::string& image, size_t header, size_t strings) {
    std::string name(image.data() + header, strnlen(image.data() + header, 8));
    if (name.size() > 1 && name[0] == '/') {
        size_t at = strings + std::strtoul(name.c_str() + 1, nullptr, 10);
        name = at < image.size() ? std::string(image.c_str() + at) : std::string();
    }
    return name;
}

bool MeasureFile(const std::wstring& path, FileSizes& sizes) {
    std::string image = ReadFileBytes(path);
    uint32_t pe = Read<uint32_t>(image, 0x3c);
    if (image.size() < 0x40 || Read<uint32_t>(image, pe) != 0x00004550) {
        return false;
    }
    size_t coff = pe + 4;
    uint16_t sections = Read<uint16_t>(image, coff + 2);
    size_t strings =
        Read<uint32_t>(image, coff + 8) + size_t{Read<uint32_t>(image, coff + 12)} * 18;
    size_t table = coff + 20 + Read<uint16_t>(image, coff + 16);
    uint64_t loaded = Read<uint32_t>(image, coff + 20 + 60); // SizeOfHeaders
    for (uint16_t i = 0; i < sections; ++i) {
        size_t header = table + size_t{i} * 40;
        if (SectionName(image, header, strings).rfind(".debug", 0) != 0) {
            loaded += Read<uint32_t>(image, header + 16); // SizeOfRawData
        }
    }
    sizes.fileKiB = double(image.size()) / 1024.0;
    sizes.loadedKiB = double(loaded) / 1024.0;
    return true;
}

struct MemoryRound {
    double without = 0; // just before the DLL is loaded
    double idle = 0;
    double hands = 0;
    double unloaded = 0; // just after it is unloaded
};

// One round in this process: the scenario around the real DLL with both hands at
// every limit copied from the folder. Prints its figures in one MEMORY line.
int RunRound(const std::wstring& handFolder) {
    HandScenario s;
    if (!s.ready) {
        std::printf("bench_footprint: the scenario could not be set up\n");
        return 1;
    }
    s.UnloadLibrary(); // loaded again below, measured
    // The controller on, as in play, with the camera-control object it samples.
    static uint8_t cameraObject[1024] = {};
    auto object = reinterpret_cast<uint64_t>(cameraObject);
    std::memcpy(ImageAt(s.game, s.Row().cameraControlRva), &object, sizeof object);
    if (!WriteFileBytes(s.folder.IniPath(), "[Timing]\r\nFirstPerson60=1\r\n") ||
        !CopyFileW((handFolder + L"\\vesk_tl.tvh").c_str(),
                   (s.folder.DataFolder() + L"\\vesk_tl.tvh").c_str(), FALSE) ||
        !CopyFileW((handFolder + L"\\vesk_tr.tvh").c_str(),
                   (s.folder.DataFolder() + L"\\vesk_tr.tvh").c_str(), FALSE)) {
        std::printf("bench_footprint: could not write the INI or the hand files\n");
        return 1;
    }

    MemoryRound round;
    Sleep(100);
    round.without = PrivateMiB();
    s.library = LoadFrom(s.folder.path, L"TovarraVRHands.dll");
    if (s.library == nullptr) {
        std::printf("bench_footprint: could not load the DLL\n");
        return 1;
    }
    s.renderRealHand = reinterpret_cast<RenderRealHandFn>(
        reinterpret_cast<void*>(GetProcAddress(s.library, "RenderRealHand")));
    Sleep(kIdleMs);
    round.idle = PrivateMiB();
    s.BeginFrame();
    s.Draw(true);
    s.Draw(false);
    s.scene.Finish();
    round.hands = PrivateMiB();
    s.UnloadLibrary();
    Sleep(100);
    round.unloaded = PrivateMiB();

    bool initialised = false;
    std::string armed = "(no arming line)";
    for (const std::string& line : ReadLogLines(s.folder.LogPath())) {
        initialised = initialised || line.rfind(kInitializedLine, 0) == 0;
        if (line.find("armed") != std::string::npos) {
            armed = line;
        }
    }
    if (!initialised) {
        std::printf("bench_footprint: the renderer did not initialise\n");
        return 1;
    }
    std::printf("MEMORY\t%.3f\t%.3f\t%.3f\t%.3f\t%s\n", round.without, round.idle, round.hands,
                round.unloaded, armed.c_str());
    return 0;
}

// Runs this program with --round in a fresh process and reads its MEMORY line;
// anything else it prints is passed on.
bool RunRoundProcess(const std::wstring& handFolder, MemoryRound& round, std::string& armed) {
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" --round \"" + handFolder + L"\"";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return false;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    CloseHandle(writeEnd);
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (started && ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        output.append(buffer, got);
    }
    CloseHandle(readEnd);
    if (!started) {
        return false;
    }
    const DWORD exitCode = WaitForExitCode(process);

    bool found = false;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        std::string line = output.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        char text[512] = {};
        if (std::sscanf(line.c_str(), "MEMORY\t%lf\t%lf\t%lf\t%lf\t%511[^\n]", &round.without,
                        &round.idle, &round.hands, &round.unloaded, text) == 5) {
            armed = text;
            found = true;
        } else if (!line.empty()) {
            std::printf("%s\n", line.c_str());
        }
    }
    return exitCode == 0 && found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--round") == 0) {
        return RunRound(Widen(argv[2]));
    }
    FileSizes library, empty;
    if (!MeasureFile(TestProgramDirectory() + L"\\TovarraVRHands.dll", library) ||
        !MeasureFile(TestProgramDirectory() + L"\\bench_empty_library.dll", empty)) {
        std::printf("bench_footprint: could not read the DLLs\n");
        return 1;
    }
    ScenarioFolder hands;
    if (!WriteMaximumHandFile(hands.File(L"vesk_tl.tvh"), 60) ||
        !WriteMaximumHandFile(hands.File(L"vesk_tr.tvh"), 200)) {
        std::printf("bench_footprint: could not write the hand files\n");
        return 1;
    }

    std::vector<double> without, idle, initialised, unloaded;
    std::string armed;
    for (int i = 0; i < kRounds; ++i) {
        MemoryRound round;
        if (!RunRoundProcess(hands.path, round, armed)) {
            std::printf("bench_footprint: round %d failed\n", i);
            return 1;
        }
        without.push_back(round.without);
        idle.push_back(round.idle);
        initialised.push_back(round.hands);
        unloaded.push_back(round.unloaded);
    }

    const double base = Median(without);
    // Kept for the life of the process: the posed and the rest vertices of each hand
    // (the indices and texels are given back once the GPU holds them).
    const double handArrays = 2.0 * (2.0 * 100000.0 * 20.0) / kMiB;
    const double handFiles = 2.0 * double(MaximumHandFileSize()) / kMiB;
    const double handsOverIdle = Median(initialised) - Median(idle);
    std::printf("bench_footprint: DLL size, and private bytes (Wine: resident anonymous memory) "
                "in %d fresh processes: load, idle %lu ms, both hands at every limit, unload\n",
                kRounds, static_cast<unsigned long>(kIdleMs));
    std::printf("  %-52s %9.1f KiB, %9.1f KiB without debug information\n", "TovarraVRHands.dll",
                library.fileKiB, library.loadedKiB);
    std::printf("  %-52s %9.1f KiB, %9.1f KiB without debug information\n",
                "a DLL that does nothing, linked the same way", empty.fileKiB, empty.loadedKiB);
    std::printf("  %-52s median %8.1f MiB\n", "process without the DLL (reference)", base);
    std::printf("  %-52s median %8.1f MiB  (+%.1f MiB)\n", "DLL loaded, idle", Median(idle),
                Median(idle) - base);
    std::printf("  %-52s median %8.1f MiB  (+%.1f MiB)\n", "renderer initialised, maximum hands",
                Median(initialised), Median(initialised) - base);
    std::printf("  %-52s %8.1f MiB\n", "  of it the hands' arrays in the library's memory",
                handArrays);
    std::printf("  %-52s %8.1f MiB, %.2f x the two files (%.1f MiB; goal at most 1.6 x)\n",
                "  growth from idle to maximum hands", handsOverIdle, handsOverIdle / handFiles,
                handFiles);
    std::printf("  %-52s median %8.1f MiB  (+%.1f MiB)\n", "DLL unloaded again", Median(unloaded),
                Median(unloaded) - base);
    std::printf("  controller: %s\n", armed.c_str());

    PrintBenchRow("DLL file size", library.fileKiB, "KiB", "do-nothing DLL, same build",
                  empty.fileKiB);
    PrintBenchRow("DLL file without debug information", library.loadedKiB, "KiB",
                  "do-nothing DLL, same build", empty.loadedKiB);
    PrintBenchRow("private bytes, DLL loaded, idle", Median(idle), "MiB",
                  "private bytes without the DLL", base);
    PrintBenchRow("private bytes, maximum hands", Median(initialised), "MiB",
                  "private bytes without the DLL", base);
    PrintBenchRow("maximum hands over idle (goal <= 1.6)", handsOverIdle, "MiB",
                  "bytes of the two hand files", handFiles);
    return 0;
}
