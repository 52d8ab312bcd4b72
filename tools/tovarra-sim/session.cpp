/*
 * Drives the DLL through a scripted session in real time and reports how the simulated game's
 * memory changes. PlayControllerSession writes each phase's values into the game and VR core
 * images, while a second thread makes the controller calls that the DLL sees. Its main loop
 * samples the bytes through Locate and Observe, prints a line when a sample differs from the last,
 * and follows the DLL's log from a caller-held offset. Both images must stay loaded throughout,
 * since the code works on raw addresses inside them.
 */
#include "session.h"

#include "synthetic_titles.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Addresses inside the loaded images, not copies: each read sees the current byte, and the
// pointers go stale once the game or core module is freed.
struct GameMemory {
    uint8_t* frameFlag1;
    uint8_t* frameFlag2;
    uint8_t* frameFlag3;
    uint8_t* limiter;
    uint8_t* gameplay; // VR core bytes
    uint8_t* firstPerson;
    uint8_t* intent;
    uint64_t* area;
};

GameMemory Locate(const SimProcess& process) {
    const TitleRow& row = RowOf(Title::TovarraII);
    HMODULE game = process.game;
    HMODULE core = process.core;
    return GameMemory{
        ImageAt(game, row.frameFlag1Rva),        ImageAt(game, row.frameFlag2Rva),
        ImageAt(game, row.frameFlag3Rva),        ImageAt(game, row.patchRva),
        ImageAt(core, row.gameplayFlagRva),      ImageAt(core, row.firstPersonFlagRva),
        ImageAt(core, row.firstPersonIntentRva), ImageAt<uint64_t>(core, row.areaIdRva)};
}

// Classifies the seven bytes at the limiter site. The result points to a string literal, which
// lets Observed compare limiter states by address.
const char* LimiterForm(const uint8_t* site) {
    const TitleRow& row = RowOf(Title::TovarraII);
    if (std::memcmp(site, row.unpatchedInstruction.data(), 7) == 0) {
        return "game's limiter";
    }
    return std::memcmp(site, kLimiterNopBytes.data(), 7) == 0 ? "NOPs (limiter off)"
                                                               : "other bytes";
}

struct Observed {
    uint8_t flags[3];
    const char* limiter;
    uint8_t intent;
    uint8_t firstPerson;
    // limiter is compared as a pointer, not as text, so it has to come from LimiterForm. A string
    // built elsewhere would differ even with the same wording.
    bool operator==(const Observed& o) const {
        return std::memcmp(flags, o.flags, 3) == 0 && limiter == o.limiter && intent == o.intent &&
               firstPerson == o.firstPerson;
    }
};

Observed Observe(const GameMemory& memory) {
    return Observed{{*memory.frameFlag1, *memory.frameFlag2, *memory.frameFlag3},
                    LimiterForm(memory.limiter),
                    *memory.intent,
                    *memory.firstPerson};
}

// Every line of the timeline is timed from the start of the run.
ULONGLONG gRunStart = GetTickCount64();

// start is copied when a Timeline is constructed, so StartTimelineClock affects the ones built
// after it. Lines longer than 511 characters are cut here; FollowLog still returns them whole.
struct Timeline {
    std::FILE* file;
    ULONGLONG start = gRunStart;
    void Print(const char* format, ...) {
        char text[512];
        va_list values;
        va_start(values, format);
        vsnprintf(text, sizeof text, format, values);
        va_end(values);
        double seconds = double(GetTickCount64() - start) / 1000.0;
        std::printf("[%6.2f s] %s\n", seconds, text);
        std::fflush(stdout);
        std::fprintf(file, "[%6.2f s] %s\n", seconds, text);
    }
};

// New lines of the DLL's log since the last look. The DLL holds the file only
// for the moment of a line; if it is writing now, look again next time.
std::vector<std::string> FollowLog(const std::wstring& path, long& offset, Timeline& timeline) {
    std::vector<std::string> lines;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    // Covers both a log that does not exist yet and one that is open for writing, which the share
    // mode refuses. offset stays put, so no line is lost.
    if (file == INVALID_HANDLE_VALUE) {
        return lines;
    }
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    // A log no longer than offset gives an empty text, which skips the read below and leaves
    // offset as it was.
    std::string text(size_t(size.QuadPart > offset ? size.QuadPart - offset : 0), '\0');
    LARGE_INTEGER at = {};
    at.QuadPart = offset;
    DWORD read = 0;
    if (!text.empty() && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
        ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr)) {
        text.resize(read);
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            lines.push_back(text.substr(start, end - start));
            timeline.Print("log: %s", lines.back().c_str());
        }
        // Moves past complete lines only. With offset 100 and 30 new bytes whose last line break
        // ends at byte 22, offset becomes 122 and the 8 bytes of the unfinished line are read
        // again next time.
        offset += long(start);
    }
    CloseHandle(file);
    return lines;
}

struct Phase {
    const char* name;
    double seconds;
    uint8_t gameplay;
    int32_t cameraType;
    uint16_t transition;
    uint64_t area;
};

// One row per step of the script, 14 seconds in total. The hand-off takes two rows: the transition
// value is set while the area is still 1, then cleared as the area becomes 2.
const Phase kPhases[] = {
    {"main menu (no gameplay)", 1.5, 0, 0, 0, 1},
    {"first-person gameplay", 2.0, 1, 0, 0, 1},
    {"cutscene (camera type 1)", 1.5, 1, 1, 0, 1},
    {"first-person gameplay", 1.5, 1, 0, 0, 1},
    {"area hand-off: camera transition", 1.0, 1, 0, 1, 1},
    {"new area, waiting for it to settle", 5.0, 1, 0, 0, 2},
    {"first-person gameplay in the new area", 1.5, 1, 0, 0, 2},
};

} // namespace

void StartTimelineClock() {
    gRunStart = GetTickCount64();
}

std::vector<std::string> ShowNewLogLines(const SimProcess& process, long& logOffset,
                                         std::FILE* file) {
    Timeline timeline{file};
    return FollowLog(process.workFolder + L"\\TovarraVRHands.log", logOffset, timeline);
}

void PlayControllerSession(SimProcess& process, long& logOffset, std::FILE* file) {
    // Stands in for the game's camera object. The page starts zeroed, and the phases fill in the
    // camera type at byte 4 and the transition value at byte 716.
    uint8_t* camera = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    const TitleRow& row = RowOf(Title::TovarraII);
    *ImageAt<uint64_t>(process.game, row.cameraControlRva) = reinterpret_cast<uint64_t>(camera);
    GameMemory memory = Locate(process);
    *memory.intent = 1;
    *memory.firstPerson = 1;

    // The VR core polls its controllers on a thread of its own.
    std::atomic<bool> polling{true};
    // Captures locals by reference, so it has to be joined before this function returns.
    std::thread poller([&] {
        uint8_t state[16] = {};
        while (polling) {
            process.traceXInputState(0, state);
            process.traceXInputState(1, state); // other pads: ignored by the DLL
            Sleep(8);
        }
    });

    Timeline timeline{file};
    std::wstring logPath = process.workFolder + L"\\TovarraVRHands.log";
    // Prints what the DLL logged before the session, so those lines come ahead of the first phase.
    FollowLog(logPath, logOffset, timeline);
    Observed last = Observe(memory);
    timeline.Print("frame bytes %u %u %u, limiter: %s, first-person intent %u", last.flags[0],
                   last.flags[1], last.flags[2], last.limiter, last.intent);

    int number = 0;
    for (const Phase& phase : kPhases) {
        ++number;
        timeline.Print("--- phase %d/%zu: %s (%.1f s)", number, std::size(kPhases), phase.name,
                       phase.seconds);
        *memory.gameplay = phase.gameplay;
        std::memcpy(camera + 4, &phase.cameraType, 4);
        std::memcpy(camera + 716, &phase.transition, 2);
        *memory.area = phase.area;
        // Phases are timed by the wall clock, 1.5 seconds becoming 1500 ms, and each pass sleeps
        // about 5 ms. A change that comes and goes between two samples is not reported.
        ULONGLONG end = GetTickCount64() + ULONGLONG(phase.seconds * 1000);
        while (GetTickCount64() < end) {
            // The VR core follows its first-person intent.
            *memory.firstPerson = *memory.intent;
            Observed now = Observe(memory);
            if (!(now == last)) {
                timeline.Print("frame bytes %u %u %u, limiter: %s, first-person intent %u%s",
                               now.flags[0], now.flags[1], now.flags[2], now.limiter, now.intent,
                               now.flags[0] == 1 ? "  => 60 FPS" : "  => native 30 FPS");
                last = now;
            }
            FollowLog(logPath, logOffset, timeline);
            Sleep(5);
        }
    }
    // The polling calls into the DLL end before the camera pointer is cleared and its page freed;
    // the last look at the log then picks up lines written since the final pass.
    polling = false;
    poller.join();
    FollowLog(logPath, logOffset, timeline);
    *ImageAt<uint64_t>(process.game, row.cameraControlRva) = 0;
    VirtualFree(camera, 0, MEM_RELEASE);
}

// Reads the game's own image, which outlives the DLL, so process.game and process.core must still
// be loaded when this is called.
void ReportGameAfterUnload(const SimProcess& process, std::FILE* file) {
    GameMemory memory = Locate(process);
    Timeline timeline{file};
    timeline.Print("after unloading the DLL: frame bytes %u %u %u, limiter: %s", *memory.frameFlag1,
                   *memory.frameFlag2, *memory.frameFlag3, LimiterForm(memory.limiter));
}
