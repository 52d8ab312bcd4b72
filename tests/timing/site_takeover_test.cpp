#include "controller_scene.h"
#include "game_code.h"
#include "game_threads.h"
#include "site_rivals.h"
#include "timing_lines.h"

#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"
#include "timing/site/site.h"
#include "timing/site/site_record.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

// The limiter site rewritten beside what may live in a game's process and take
// a write's threads away from it: a profiler that stops threads, a watchdog
// that ends them, a handler that puts itself first every millisecond, and a
// section of the hold's name made by someone else. One table; each neighbour
// must leave no torn instruction, no game thread held for good, and no code
// of anyone else's called.

namespace {

constexpr unsigned kGameThreads = 4;

bool Inside(DWORD64 address, HMODULE image) {
    auto base = reinterpret_cast<DWORD64>(image);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        reinterpret_cast<const uint8_t*>(image) +
        reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    return address >= base && address - base < nt->OptionalHeader.SizeOfImage;
}

// A sampling profiler's look: a game thread outside the game's code and this
// program's is in the exception path (held at the site); it is kept stopped.
void KeepThreadsInTheExceptionPath(const GameThreads& threads, HMODULE game,
                                   std::vector<HANDLE>* kept) {
    HMODULE program = GetModuleHandleW(nullptr);
    for (HANDLE thread : threads.Handles()) {
        if (std::find(kept->begin(), kept->end(), thread) != kept->end() ||
            SuspendThread(thread) == static_cast<DWORD>(-1)) {
            continue;
        }
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(thread, &context) && !Inside(context.Rip, game) &&
            !Inside(context.Rip, program)) {
            kept->push_back(thread);
        } else {
            ResumeThread(thread);
        }
    }
}

// Ends the writer's thread after the given step, as a watchdog would; its
// flags are then given back as the shutdown would take them over.
int gEndAtStep = -1;
HANDLE gAtStep = nullptr;
void StopAtStep(int step) {
    if (step == gEndAtStep) {
        SetEvent(gAtStep);
        Sleep(INFINITE);
    }
}

bool EndWriterAtStep(bool apply, int step) {
    gEndAtStep = step;
    gAtStep = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gSiteWriteStep = &StopAtStep;
    HANDLE writer =
        CreateThread(nullptr, 0, &TickThatWrites, apply ? &kApplyTheNop : nullptr, 0, nullptr);
    bool reached = WaitForSingleObject(gAtStep, 10000) == WAIT_OBJECT_0;
    TerminateThread(writer, 9);
    WaitForSingleObject(writer, 10000);
    CloseHandle(writer);
    CloseHandle(gAtStep);
    gSiteWriteStep = nullptr;
    gFrameRateController.writeBusy.store(0);
    gFrameRateController.tickBusy.store(0);
    return reached;
}

const volatile uint8_t* gCallSite = nullptr;
DWORD WINAPI CallTheSiteOnce(void*) {
    CallGameCode(0, const_cast<const uint8_t*>(gCallSite));
    return 0;
}

// SuspendThread may return before the thread has stopped; reading its context
// waits until it has.
void StopThread(HANDLE thread) {
    SuspendThread(thread);
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(thread, &context);
}

bool SiteIs(const uint8_t* site, const uint8_t* bytes, size_t from) {
    return std::memcmp(site + from, bytes + from, kLimiterInstructionSize - from) == 0;
}

using Scene = ControllerScene;

// 1. A profiler keeps threads held at one write's breakpoint stopped past its
// end, and stops the next writer between its start and its 0xCC for longer
// than any bound; then lets the held threads go, later the writer.
std::vector<HANDLE> gKept;
const GameThreads* gSampled = nullptr;
HMODULE gSampledGame = nullptr;
HANDLE gWriterAtStart = nullptr;
HANDLE gWriterLetGo = nullptr;

void KeepHeldThreads(int step) {
    if (step != 1) {
        return;
    }
    for (ULONGLONG start = GetTickCount64(); gKept.empty() && GetTickCount64() - start < 3000;) {
        KeepThreadsInTheExceptionPath(*gSampled, gSampledGame, &gKept);
    }
}

void StopBeforeTheBreakpoint(int step) {
    if (step == 0) {
        SetEvent(gWriterAtStart);
        WaitForSingleObject(gWriterLetGo, INFINITE);
    }
}

struct StoppedWriter {
    HANDLE writer;
};

DWORD WINAPI ProfilerOfTheWriter(void* context) {
    auto* stopped = static_cast<StoppedWriter*>(context);
    WaitForSingleObject(gWriterAtStart, INFINITE);
    SuspendThread(stopped->writer);
    Sleep(1500);
    for (HANDLE thread : gKept) {
        ResumeThread(thread);
    }
    Sleep(1500);
    SetEvent(gWriterLetGo);
    ResumeThread(stopped->writer);
    return 0;
}

void ProfilerStopsTheNextWriterBeforeItsBreakpoint(Scene& s) {
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(s.Site(), 1, PAGE_EXECUTE_READ, &previous));
    GameThreads gameThreads(s.game, s.row().exeSizeOfImage, s.Site());
    gameThreads.Start(kGameThreads);
    ASSERT_TRUE(gameThreads.RanAgain(100));
    gKept.clear();
    gSampled = &gameThreads;
    gSampledGame = s.game;
    gSiteWriteStep = &KeepHeldThreads;
    bool applied = ApplyLimiterPatch();
    size_t kept = gKept.size();

    StoppedWriter stopped = {};
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &stopped.writer,
                    THREAD_SUSPEND_RESUME, FALSE, 0);
    gWriterAtStart = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gWriterLetGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE profiler = CreateThread(nullptr, 0, &ProfilerOfTheWriter, &stopped, 0, nullptr);
    gSiteWriteStep = kept > 0 ? &StopBeforeTheBreakpoint : nullptr;
    bool restored = RestoreLimiterPatch();
    gSiteWriteStep = nullptr;
    SetEvent(gWriterAtStart);
    WaitForSingleObject(profiler, 10000);
    for (HANDLE h : {profiler, stopped.writer, gWriterAtStart, gWriterLetGo}) {
        CloseHandle(h);
    }
    bool ranAgain = gameThreads.RanAgain(100);
    bool whole = s.SiteIsOriginal();
    uint8_t first = s.Site()[0];
    gameThreads.Stop();

    EXPECT_TRUE(applied);
    EXPECT_GT(kept, 0u) << "a game thread was held at the first write's breakpoint";
    EXPECT_TRUE(restored);
    EXPECT_EQ(gameThreads.Faults(), 0) << "a thread ran a torn instruction";
    EXPECT_TRUE(whole) << "the site holds the game's instruction";
    EXPECT_NE(first, 0xCC) << "no stale breakpoint";
    EXPECT_TRUE(ranAgain);
}

// A game thread sent onto the site while a write waits for a finisher, stopped
// once it has written the tail and before the head; null when it finished
// first (its write takes microseconds).
HANDLE CatchAFinisherInItsWrite(Scene& s, const uint8_t* target) {
    HANDLE finisher = CreateThread(nullptr, 0, &CallTheSiteOnce, nullptr, 0, nullptr);
    for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < 5000;) {
        if (s.Site()[0] == 0xCC && SiteIs(s.Site(), target, 1)) {
            StopThread(finisher);
            if (s.Site()[0] == 0xCC) {
                return finisher;
            }
            ResumeThread(finisher);
            break;
        }
        if (WaitForSingleObject(finisher, 0) == WAIT_OBJECT_0) {
            break;
        }
    }
    WaitForSingleObject(finisher, 10000);
    CloseHandle(finisher);
    return nullptr;
}

// The site's next rewrite, from whichever form stands.
const uint8_t* NextForm(Scene& s, bool* apply) {
    *apply = s.SiteIsOriginal();
    return *apply ? kLimiterNop : s.row().unpatchedInstruction.data();
}

// 2. The writer ended after its 0xCC; the held thread that finishes its write
// is ended too, in the middle (once the tail stands), again and again: the
// next held thread takes over from it each time and the game goes on.
void FinishersEndedOneAfterAnother(Scene& s) {
    gCallSite = s.Site();
    int caught = 0;
    for (int round = 0; round < 16 && caught < 4 && !testing::Test::HasFailure(); ++round) {
        bool apply = false;
        const uint8_t* target = NextForm(s, &apply);
        ASSERT_TRUE(EndWriterAtStep(apply, 1));
        ASSERT_EQ(s.Site()[0], 0xCC);
        if (HANDLE finisher = CatchAFinisherInItsWrite(s, target)) {
            TerminateThread(finisher, 9);
            WaitForSingleObject(finisher, 10000);
            CloseHandle(finisher);
            ++caught;
        }
        HANDLE next = CreateThread(nullptr, 0, &CallTheSiteOnce, nullptr, 0, nullptr);
        bool went = WaitForSingleObject(next, 5000) == WAIT_OBJECT_0;
        CloseHandle(next);
        ASSERT_TRUE(went) << "round " << round << ": the next held thread stayed held, site "
                          << std::hex << int(s.Site()[0]) << " " << int(s.Site()[1]);
        EXPECT_TRUE(SiteIs(s.Site(), target, 0)) << "round " << round;
    }
    std::printf("finishers ended in the middle of a write: %d\n", caught);
    EXPECT_GT(caught, 0) << "no finisher was caught in the middle of its write";
    EXPECT_TRUE(RestoreLimiterPatch() && s.SiteIsOriginal());
}

// 2b. The finisher is stopped (a profiler, a debugger) in the middle of its
// write: it is a live owner, so the next held thread waits as at a lock and
// takes nothing over; once the finisher runs again both go on.
void AFinisherStoppedForAWhile(Scene& s) {
    gCallSite = s.Site();
    HANDLE finisher = nullptr;
    const uint8_t* target = nullptr;
    for (int attempt = 0; attempt < 12 && finisher == nullptr; ++attempt) {
        bool apply = false;
        target = NextForm(s, &apply);
        ASSERT_TRUE(EndWriterAtStep(apply, 1));
        finisher = CatchAFinisherInItsWrite(s, target);
    }
    ASSERT_NE(finisher, nullptr) << "no finisher was caught in the middle of its write";
    HANDLE next = CreateThread(nullptr, 0, &CallTheSiteOnce, nullptr, 0, nullptr);
    bool heldMeanwhile = WaitForSingleObject(next, 1500) == WAIT_TIMEOUT;
    bool untouched = s.Site()[0] == 0xCC;
    ResumeThread(finisher);
    bool bothWent = WaitForSingleObject(finisher, 5000) == WAIT_OBJECT_0 &&
                    WaitForSingleObject(next, 5000) == WAIT_OBJECT_0;
    CloseHandle(finisher);
    CloseHandle(next);
    EXPECT_TRUE(heldMeanwhile) << "the next held thread took a live finisher's write over";
    EXPECT_TRUE(untouched);
    EXPECT_TRUE(bothWent);
    EXPECT_TRUE(SiteIs(s.Site(), target, 0));
}

// 2c. The writer gave its write up (another patcher kept the page from being
// made writable) and the held thread finishing it is stopped: a write tried
// meanwhile is refused after its protection change, and puts the protection
// back as it found it.
void AWriteBesideAStoppedFinisher(Scene& s) {
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(s.Site(), 1, PAGE_EXECUTE_READ, &previous));
    gCallSite = s.Site();
    gPatcherPage = s.Site();
    gGameProtection = PAGE_EXECUTE_READ;
    auto protect = gPlatform.virtualProtect;
    HANDLE finisher = nullptr;
    const uint8_t* target = nullptr;
    for (int attempt = 0; attempt < 12 && finisher == nullptr; ++attempt) {
        bool apply = false;
        target = NextForm(s, &apply);
        gRefuseProtection = false;
        gPlatform.virtualProtect = &RefusingVirtualProtect;
        gSiteWriteStep = &TakeWriteAccessAway;
        bool written = apply ? ApplyLimiterPatch() : RestoreLimiterPatch();
        gSiteWriteStep = nullptr;
        gPlatform.virtualProtect = protect;
        gRefuseProtection = false;
        ASSERT_FALSE(written);
        ASSERT_EQ(s.Site()[0], 0xCC) << "given up with its breakpoint in place";
        finisher = CatchAFinisherInItsWrite(s, target);
    }
    ASSERT_NE(finisher, nullptr) << "no finisher was caught in the middle of its write";
    SiteWrite meanwhile = WriteSite(s.Site(), target, kLimiterInstructionSize);
    DWORD afterTheRefusal = ProtectionAt(s.Site());
    ResumeThread(finisher);
    bool went = WaitForSingleObject(finisher, 5000) == WAIT_OBJECT_0;
    CloseHandle(finisher);
    EXPECT_EQ(meanwhile, SiteWrite::NotProtected);
    EXPECT_EQ(afterTheRefusal, static_cast<DWORD>(PAGE_EXECUTE_READ))
        << "the refused write left the page writable";
    EXPECT_TRUE(went);
    EXPECT_TRUE(SiteIs(s.Site(), target, 0));
}

// 3. A watchdog ends the writer after its tail, many times in a row, while the
// game's threads run the site: they finish each write and go on.
void WriterEndedAfterItsTailManyTimes(Scene& s) {
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(s.Site(), 1, PAGE_EXECUTE_READ, &previous));
    GameThreads gameThreads(s.game, s.row().exeSizeOfImage, s.Site());
    gameThreads.Start(kGameThreads);
    int held = 0;
    constexpr int kRounds = 12;
    for (int round = 0; round < kRounds && gameThreads.Faults() == 0; ++round) {
        bool apply = s.SiteIsOriginal();
        if (!EndWriterAtStep(apply, 2) || !gameThreads.RanAgain(100)) {
            ++held;
            std::printf("round %d: site %02X %02X %02X %02X %02X %02X %02X\n", round, s.Site()[0],
                        s.Site()[1], s.Site()[2], s.Site()[3], s.Site()[4], s.Site()[5],
                        s.Site()[6]);
            break;
        }
        EXPECT_TRUE(apply ? s.SiteIsNops() : s.SiteIsOriginal()) << "round " << round;
    }
    bool restored = RestoreLimiterPatch() && s.SiteIsOriginal();
    DWORD protection = ProtectionAt(s.Site());
    gameThreads.Stop();
    EXPECT_EQ(held, 0) << "the game's threads stayed held";
    EXPECT_EQ(gameThreads.Faults(), 0);
    EXPECT_TRUE(restored);
    EXPECT_EQ(protection, static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// 3b. A watchdog ends the writer after it began but before its 0xCC: nothing
// of its write may be stored without its breakpoint in place (the game's
// threads run the old instruction meanwhile); the next write goes on.
void WriterEndedBeforeItsBreakpoint(Scene& s) {
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(s.Site(), 1, PAGE_EXECUTE_READ, &previous));
    GameThreads gameThreads(s.game, s.row().exeSizeOfImage, s.Site());
    gameThreads.Start(kGameThreads);
    bool ended = EndWriterAtStep(true, 0);
    bool ranAgain = gameThreads.RanAgain(100);
    SettleSite();
    bool untouched = s.SiteIsOriginal();
    bool applied = ApplyLimiterPatch() && s.SiteIsNops();
    bool restored = RestoreLimiterPatch() && s.SiteIsOriginal();
    DWORD protection = ProtectionAt(s.Site());
    gameThreads.Stop();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(ranAgain);
    EXPECT_TRUE(untouched) << "bytes of the ended write were stored without its 0xCC";
    EXPECT_TRUE(applied);
    EXPECT_TRUE(restored);
    EXPECT_EQ(protection, static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(gameThreads.Faults(), 0);
}

// 3c. A watchdog ends the writer just after it made the page writable, before
// its write began: the shutdown sees a writer ended in its write, and the next
// write puts back the page's protection (as the writes before found it).
std::atomic<bool> gStopAfterProtecting{false};
HANDLE gProtected = nullptr;

BOOL WINAPI ProtectThenStop(LPVOID address, SIZE_T size, DWORD protect, PDWORD previous) {
    BOOL result = VirtualProtect(address, size, protect, previous);
    if (gStopAfterProtecting.exchange(false)) {
        SetEvent(gProtected);
        Sleep(INFINITE);
    }
    return result;
}

void WriterEndedAfterItsProtectionChange(Scene& s) {
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(s.Site(), 1, PAGE_EXECUTE_READ, &previous));
    ASSERT_TRUE(ApplyLimiterPatch() && RestoreLimiterPatch()); // the page's protection seen
    gProtected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gStopAfterProtecting = true;
    auto protect = gPlatform.virtualProtect;
    gPlatform.virtualProtect = &ProtectThenStop;
    HANDLE writer = CreateThread(nullptr, 0, &TickThatWrites, &kApplyTheNop, 0, nullptr);
    bool reached = WaitForSingleObject(gProtected, 10000) == WAIT_OBJECT_0;
    TerminateThread(writer, 9);
    WaitForSingleObject(writer, 10000);
    CloseHandle(writer);
    CloseHandle(gProtected);
    gPlatform.virtualProtect = protect;
    gFrameRateController.writeBusy.store(0);
    gFrameRateController.tickBusy.store(0);
    bool seenEnded = SiteWriterEnded();
    SettleSite();
    DWORD settled = ProtectionAt(s.Site());
    bool applied = ApplyLimiterPatch() && s.SiteIsNops();
    bool restored = RestoreLimiterPatch() && s.SiteIsOriginal();
    EXPECT_TRUE(reached);
    EXPECT_TRUE(seenEnded) << "the writer ended inside its write section went unseen";
    EXPECT_EQ(settled, static_cast<DWORD>(PAGE_EXECUTE_READ)) << "the page was left writable";
    EXPECT_TRUE(applied);
    EXPECT_TRUE(restored);
    EXPECT_EQ(ProtectionAt(s.Site()), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// 4. A handler of the game's puts itself first every millisecond (a new entry,
// then its old one out) and passes breakpoints on, at once or after a slow
// look (a crash reporter writing its report). No breakpoint of the site
// may reach the end of the handler list (a handler registered last here
// catches any that does, and holds it as the site's own would).
std::atomic<bool> gRivalStop{false};
std::atomic<uint64_t> gReachedTheEnd{0};
std::atomic<uint64_t> gRivalSaw{0};
const volatile uint8_t* gWatchedSite = nullptr;
DWORD gRivalLooksMs = 0;

LONG CALLBACK PassOn(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_BREAKPOINT) {
        ++gRivalSaw;
        Sleep(gRivalLooksMs);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG CALLBACK AtTheEnd(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT ||
        info->ExceptionRecord->ExceptionAddress != const_cast<const uint8_t*>(gWatchedSite)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++gReachedTheEnd;
    while (*gWatchedSite == 0xCC) {
        SwitchToThread();
    }
    info->ContextRecord->Rip = reinterpret_cast<DWORD64>(gWatchedSite);
    return EXCEPTION_CONTINUE_EXECUTION;
}

DWORD WINAPI PutItselfFirstEveryMillisecond(void*) {
    PVOID entry = AddVectoredExceptionHandler(1, &PassOn);
    while (!gRivalStop) {
        PVOID again = AddVectoredExceptionHandler(1, &PassOn);
        RemoveVectoredExceptionHandler(entry);
        entry = again;
        Sleep(1);
    }
    RemoveVectoredExceptionHandler(entry);
    return 0;
}

void AHandlerPutItselfFirstEveryMillisecond(Scene& s, DWORD looksMs) {
    gRivalLooksMs = looksMs;
    gWatchedSite = s.Site();
    gReachedTheEnd = 0;
    gRivalSaw = 0;
    gRivalStop = false;
    PVOID last = AddVectoredExceptionHandler(0, &AtTheEnd);
    GameThreads gameThreads(s.game, s.row().exeSizeOfImage, s.Site());
    gameThreads.Start(kGameThreads);
    HANDLE rival = CreateThread(nullptr, 0, &PutItselfFirstEveryMillisecond, nullptr, 0, nullptr);
    int switches = 0;
    int failed = 0;
    for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < 3000; ++switches) {
        bool ok = switches % 2 == 0 ? ApplyLimiterPatch() : RestoreLimiterPatch();
        failed += ok ? 0 : 1;
    }
    gRivalStop = true;
    WaitForSingleObject(rival, 10000);
    CloseHandle(rival);
    bool restored = RestoreLimiterPatch() && s.SiteIsOriginal();
    bool ranAgain = gameThreads.RanAgain(100);
    gameThreads.Stop();
    RemoveVectoredExceptionHandler(last);
    std::printf("%d switches; the rival saw %llu breakpoints, %llu reached the list's end\n",
                switches, static_cast<unsigned long long>(gRivalSaw.load()),
                static_cast<unsigned long long>(gReachedTheEnd.load()));
    EXPECT_EQ(gReachedTheEnd.load(), 0u);
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(restored);
    EXPECT_TRUE(ranAgain);
    EXPECT_EQ(gameThreads.Faults(), 0);
}

// 5. A section with the hold's name made before the first arming, by a program
// running under the same login: whatever it points at is never called, and
// the patch fails closed with its protection line.
enum class Squat { ForeignCode, ZeroedPages, UnmappedPointer, WrongSize, ReservedPages };
std::atomic<uint64_t>* gForeignCalls = nullptr;

uint8_t* SquattersBlock(Squat squat) {
    size_t size = squat == Squat::WrongSize ? 2 * kStubPage : kStubBlockSize;
    auto* block = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    switch (squat) {
    case Squat::ForeignCode: {
        // Any entry slides down the NOPs into: lock inc qword [counter]; xor eax, eax; ret.
        std::memset(block, 0x90, kStubPage);
        const size_t at = kStubPage - 16;
        gForeignCalls = reinterpret_cast<std::atomic<uint64_t>*>(block + kStubPage + 0x800);
        int32_t displacement = static_cast<int32_t>(kStubPage + 0x800 - (at + 8));
        uint8_t code[] = {0xF0, 0x48, 0xFF, 0x05, 0, 0, 0, 0, 0x31, 0xC0, 0xC3};
        std::memcpy(code + 4, &displacement, sizeof displacement);
        std::memcpy(block + at, code, sizeof code);
        break;
    }
    case Squat::WrongSize:
        std::memcpy(block, SiteStubBegin, static_cast<size_t>(SiteStubEnd - SiteStubBegin));
        break;
    case Squat::UnmappedPointer:
        VirtualFree(block, 0, MEM_RELEASE);
        return block;
    case Squat::ZeroedPages:
    case Squat::ReservedPages:
        break;
    }
    DWORD previous = 0;
    VirtualProtect(block, kStubPage, PAGE_EXECUTE_READ, &previous);
    return block;
}

HANDLE SquatTheSection(Squat squat) {
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"Local\\TovarraVRHands.SiteHold.%lu",
                  GetCurrentProcessId());
    if (squat == Squat::ReservedPages) {
        // Its pages only reserved: a view of it maps, and on Windows any read of
        // it faults (Wine 8 reads zeros there, so this case fails closed under
        // Wine even without the library's look at the view's state).
        return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                                  16, name);
    }
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
    auto* contents = static_cast<uint64_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 16));
    contents[0] = 0x646C6F4865746953ull; // the magic, read off the library's pages
    contents[1] = reinterpret_cast<uint64_t>(SquattersBlock(squat) + kStubPage);
    UnmapViewOfFile(contents);
    return section;
}

constexpr DWORD kGameException = 0xE0474D46;
LONG CALLBACK HandleGameException(EXCEPTION_POINTERS* info) {
    return info->ExceptionRecord->ExceptionCode == kGameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

void SquattedSection(Scene& s, Squat squat) {
    gForeignCalls = nullptr;
    HANDLE section = SquatTheSection(squat);
    ASSERT_NE(section, nullptr) << "the squatter's section was not made";
    ASSERT_EQ(s.Arm(), 2);
    s.NewLines();
    bool armed = SiteHoldArmed();
    PVOID handler = AddVectoredExceptionHandler(0, &HandleGameException);
    RaiseException(kGameException, 0, 0, nullptr); // walks the handler list
    bool applied = ApplyLimiterPatch();
    std::vector<std::string> lines = s.NewLines();
    uint64_t calls = gForeignCalls != nullptr ? gForeignCalls->load() : 0;
    RemoveVectoredExceptionHandler(handler);
    CloseHandle(section);
    EXPECT_FALSE(armed) << "the hold was found where someone else put it";
    EXPECT_FALSE(applied);
    EXPECT_TRUE(s.SiteIsOriginal());
    EXPECT_EQ(calls, 0u) << "the squatter's code was called";
    EXPECT_EQ(lines, std::vector<std::string>{kProtectionFailedLine});
}

struct NeighbourCase {
    const char* name;
    void (*run)(Scene&);
    bool armFirst;
};

void PrintTo(const NeighbourCase& c, std::ostream* os) {
    *os << c.name;
}

const NeighbourCase kNeighbours[] = {
    {"AProfilerStopsTheNextWriterBeforeItsBreakpoint",
     &ProfilerStopsTheNextWriterBeforeItsBreakpoint, true},
    {"FinishersEndedOneAfterAnother", &FinishersEndedOneAfterAnother, true},
    {"AFinisherStoppedForAWhile", &AFinisherStoppedForAWhile, true},
    {"AWriteBesideAStoppedFinisher", &AWriteBesideAStoppedFinisher, true},
    {"AWriterEndedAfterItsTailManyTimes", &WriterEndedAfterItsTailManyTimes, true},
    {"AWriterEndedBeforeItsBreakpoint", &WriterEndedBeforeItsBreakpoint, true},
    {"AWriterEndedAfterItsProtectionChange", &WriterEndedAfterItsProtectionChange, true},
    {"AHandlerPuttingItselfFirstEveryMillisecond",
     [](Scene& s) { AHandlerPutItselfFirstEveryMillisecond(s, 0); }, true},
    {"ASlowHandlerPuttingItselfFirstEveryMillisecond",
     [](Scene& s) { AHandlerPutItselfFirstEveryMillisecond(s, 20); }, true},
    {"ASquattedSectionWithForeignCode", [](Scene& s) { SquattedSection(s, Squat::ForeignCode); },
     false},
    {"ASquattedSectionWithZeroedPages", [](Scene& s) { SquattedSection(s, Squat::ZeroedPages); },
     false},
    {"ASquattedSectionWithAnUnmappedPointer",
     [](Scene& s) { SquattedSection(s, Squat::UnmappedPointer); }, false},
    {"ASquattedSectionOfTheWrongSize", [](Scene& s) { SquattedSection(s, Squat::WrongSize); },
     false},
    {"ASquattedSectionOfReservedPages", [](Scene& s) { SquattedSection(s, Squat::ReservedPages); },
     false},
};

class SiteBeside : public ControllerScene, public testing::WithParamInterface<NeighbourCase> {};

TEST_P(SiteBeside, NoThreadIsTornHeldForGoodOrSentIntoForeignCode) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    if (GetParam().armFirst) {
        ASSERT_EQ(Arm(), 2);
    }
    ASSERT_NO_FATAL_FAILURE(GetParam().run(*this));
}

INSTANTIATE_TEST_SUITE_P(LimiterSite, SiteBeside, testing::ValuesIn(kNeighbours),
                         [](const testing::TestParamInfo<NeighbourCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
