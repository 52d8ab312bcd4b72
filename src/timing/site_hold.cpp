#include "timing/site_hold.h"

#include "timing/site_hold_stub.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

static_assert(offsetof(CONTEXT, Rip) == 0xF8);
static_assert(offsetof(EXCEPTION_RECORD, ExceptionAddress) == 0x10);
static_assert(offsetof(EXCEPTION_POINTERS, ContextRecord) == 8);
static_assert(offsetof(SiteHoldRecord, writes) == 0x08);
static_assert(offsetof(SiteHoldRecord, completing) == 0x0C);
static_assert(offsetof(SiteHoldRecord, target) == 0x10);
static_assert(offsetof(SiteHoldRecord, size) == 0x18);
static_assert(offsetof(SiteHoldRecord, writeStart) == 0x20);
static_assert(offsetof(SiteHoldRecord, getTickCount64) == 0x28);
static_assert(offsetof(SiteHoldRecord, virtualProtect) == 0x48);
static_assert(offsetof(SiteHoldRecord, stallMs) == 0x50);
static_assert(offsetof(SiteHoldRecord, serialisePage) == 0x58);
static_assert(offsetof(SiteHoldRecord, completions) == 0x60);

namespace {

constexpr uint64_t kSectionMagic = 0x646C6F4865746953ull; // "SiteHold"
// A held thread finishing a stalled write takes a few system calls; this only
// bounds one that the game stopped meanwhile.
constexpr ULONGLONG kOthersWaitMs = 200;

// What the section named after the process holds: where the first load put the
// stub. The first load keeps the section's handle open (SiteHoldRecord::name),
// so that the name lives as long as the process.
struct SectionContents {
    uint64_t magic;
    SiteHoldRecord* record;
};

SiteHoldRecord* gStub = nullptr; // found or made at the first arming of this load
bool gInstalled = false;         // writes may be made
uint32_t gMyWrite = 0;
bool gProcessExit = false;

bool Odd(uint32_t writes) {
    return (writes & 1) != 0;
}

template <typename Condition> bool WaitUntil(ULONGLONG budgetMs, Condition condition) {
    ULONGLONG start = GetTickCount64();
    while (!condition()) {
        if (GetTickCount64() - start >= budgetMs) {
            return false;
        }
        SwitchToThread();
    }
    return true;
}

PVECTORED_EXCEPTION_HANDLER StubHandler(SiteHoldRecord* record) {
    return reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(reinterpret_cast<uint8_t*>(record) -
                                                         kStubPage);
}

// The stub calls kernel32 only; the import table gives the functions' own
// addresses, which must lie outside this module (it unloads, kernel32 does not).
template <typename Function> void* OutsideThisModule(Function* function) {
    MEMORY_BASIC_INFORMATION theirs = {};
    MEMORY_BASIC_INFORMATION ours = {};
    void* address = reinterpret_cast<void*>(function);
    if (VirtualQuery(address, &theirs, sizeof theirs) == 0 ||
        VirtualQuery(reinterpret_cast<void*>(&OutsideThisModule<Function>), &ours, sizeof ours) ==
            0 ||
        theirs.AllocationBase == ours.AllocationBase) {
        return nullptr;
    }
    return address;
}

bool FillRecord(SiteHoldRecord* record, uint8_t* block) {
    record->getTickCount64 = OutsideThisModule(&GetTickCount64);
    record->switchToThread = OutsideThisModule(&SwitchToThread);
    record->writeProcessMemory = OutsideThisModule(&WriteProcessMemory);
    record->flushProcessWriteBuffers = OutsideThisModule(&FlushProcessWriteBuffers);
    record->virtualProtect = OutsideThisModule(&VirtualProtect);
    record->stallMs = kSiteWriteStallMs;
    record->serialisePage = block + 2 * kStubPage;
    return record->getTickCount64 != nullptr && record->switchToThread != nullptr &&
           record->writeProcessMemory != nullptr && record->flushProcessWriteBuffers != nullptr &&
           record->virtualProtect != nullptr;
}

// The code page read-only and executable, the data pages writable; the unwind
// data lets the system walk the stack of a thread held in it.
SiteHoldRecord* MakeStub() {
    auto* block = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kStubBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, SiteHoldStubBegin, static_cast<size_t>(SiteHoldStubEnd - SiteHoldStubBegin));
    auto* record = new (block + kStubPage) SiteHoldRecord{};
    DWORD previous = 0;
    if (!FillRecord(record, block) ||
        !VirtualProtect(block, kStubPage, PAGE_EXECUTE_READ, &previous)) {
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    FlushInstructionCache(GetCurrentProcess(), block, kStubPage);
    RtlAddFunctionTable(reinterpret_cast<PRUNTIME_FUNCTION>(block + SiteHoldStubFunctionTable), 1,
                        reinterpret_cast<DWORD64>(block));
    // First in the list: a game's own handler must not see our breakpoint.
    record->registration = AddVectoredExceptionHandler(1, StubHandler(record));
    if (record->registration == nullptr) {
        RtlDeleteFunctionTable(reinterpret_cast<PRUNTIME_FUNCTION>(block + SiteHoldStubFunctionTable));
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    return record;
}

// The stub of an earlier load of the library in this process, or a new one.
SiteHoldRecord* FindOrMakeStub() {
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"Local\\TovarraVRHands.SiteHold.%lu",
                  GetCurrentProcessId());
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(SectionContents), name);
    if (section == nullptr) {
        return nullptr;
    }
    bool earlier = GetLastError() == ERROR_ALREADY_EXISTS;
    auto* contents = static_cast<SectionContents*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(SectionContents)));
    SiteHoldRecord* record = nullptr;
    if (contents != nullptr && earlier) {
        record = contents->magic == kSectionMagic ? contents->record : nullptr;
    } else if (contents != nullptr) {
        record = MakeStub();
        if (record != nullptr) {
            contents->record = record;
            contents->magic = kSectionMagic;
            record->name = section;
        }
    }
    if (contents != nullptr) {
        UnmapViewOfFile(contents);
    }
    if (record == nullptr || record->name != section) {
        CloseHandle(section);
    }
    return record;
}

bool ThreadEnded(DWORD id) {
    if (id == GetCurrentThreadId()) {
        return false;
    }
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id);
    if (thread == nullptr) {
        return true; // no such thread any more
    }
    bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

// False when no write is under way; else its thread (0: given up).
bool WriteUnderWay(DWORD* writer) {
    if (gStub == nullptr || !Odd(gStub->writes.load())) {
        return false;
    }
    *writer = gStub->writer.load();
    return true;
}

// Puts the stub first in the handler list again: the new entry first, then the
// old one out, so that the list never lacks it.
bool OrderStubFirst(SiteHoldRecord* record) {
    PVOID again = AddVectoredExceptionHandler(1, StubHandler(record));
    if (again == nullptr) {
        return false;
    }
    RemoveVectoredExceptionHandler(record->registration);
    record->registration = again;
    return true;
}

} // namespace

bool InstallSiteHold(const volatile uint8_t* site) {
    SiteHoldRecord* record = gStub != nullptr ? gStub : FindOrMakeStub();
    if (record == nullptr || Odd(record->writes.load())) {
        return false;
    }
    record->site = site;
    record->writer = 0; // a writer ended in an earlier load holds no flag of this one
    gStub = record;
    gInstalled = true;
    return true;
}

bool SiteHoldInstalled() {
    return gInstalled;
}

void ReleaseSiteHold() {
    gInstalled = false;
}

bool BeginSiteWrite(const uint8_t* target, size_t size, uint32_t foundProtection) {
    SiteHoldRecord* record = gStub;
    if (!gInstalled || size > sizeof record->target) {
        return false;
    }
    if (!gProcessExit) {
        // A held thread may still be finishing an earlier write.
        bool clear = WaitUntil(kOthersWaitMs, [record] {
            return record->completing.load() == 0 && !Odd(record->writes.load());
        });
        if (!clear || !OrderStubFirst(record)) {
            return false;
        }
    }
    std::memcpy(record->target, target, size);
    record->size = size;
    record->foundProtection = foundProtection;
    record->writeStart = GetTickCount64();
    record->writer = GetCurrentThreadId();
    uint32_t writes = record->writes.load();
    // At process exit a write left under way by an ended thread is taken over.
    gMyWrite = Odd(writes) ? writes : record->writes.fetch_add(1) + 1;
    return true;
}

bool SiteWriteStillMine() {
    return gStub->writes.load() == gMyWrite;
}

void EndSiteWrite() {
    SiteHoldRecord* record = gStub;
    uint32_t mine = gMyWrite;
    record->writer = 0;
    if (record->writes.compare_exchange_strong(mine, mine + 1)) {
        return;
    }
    // A held thread took the write over: it ends it in a few system calls.
    WaitUntil(gProcessExit ? 0 : kOthersWaitMs, [record] { return !Odd(record->writes.load()); });
}

void GiveUpSiteWrite() {
    SiteHoldRecord* record = gStub;
    record->writer = 0;
    record->writeStart = 0; // a held thread finishes it at once
}

bool SiteWriteAbandoned() {
    DWORD writer = 0;
    return WriteUnderWay(&writer) && (writer == 0 || ThreadEnded(writer));
}

bool SiteWriterEnded() {
    DWORD writer = gStub != nullptr ? gStub->writer.load() : 0;
    return writer != 0 && ThreadEnded(writer);
}

bool TakeEndedWritersProtection(uint32_t* foundProtection, size_t* size) {
    SiteHoldRecord* record = gStub;
    if (record == nullptr || Odd(record->writes.load()) || !SiteWriterEnded()) {
        return false;
    }
    *foundProtection = record->foundProtection;
    *size = record->size;
    record->writer = 0;
    return true;
}

bool ClaimAbandonedSiteWrite(uint8_t* target, size_t* size) {
    SiteHoldRecord* record = gStub;
    if (record->completing.fetch_add(1) != 0) {
        record->completing.fetch_sub(1);
        return false;
    }
    uint32_t writes = record->writes.load();
    std::memcpy(target, record->target, sizeof record->target);
    *size = record->size;
    if (!Odd(writes) || !record->writes.compare_exchange_strong(writes, writes + 2)) {
        record->completing.fetch_sub(1);
        return false;
    }
    if (!gProcessExit) {
        OrderStubFirst(record); // for StoreSiteByte; the entry there stays if not
    }
    return true;
}

void EndClaimedSiteWrite(bool finished) {
    SiteHoldRecord* record = gStub;
    if (finished) {
        record->completions.fetch_add(1);
        record->writes.fetch_add(1);
    } else {
        GiveUpSiteWrite();
    }
    record->completing.fetch_sub(1);
}

bool StoreSiteByte(volatile uint8_t* at, uint8_t value) {
    auto store = reinterpret_cast<StoreByteFn>(reinterpret_cast<uint8_t*>(gStub) - kStubPage +
                                               SiteHoldStubStoreByte);
    return store(at, value) != 0;
}

volatile uint8_t* SiteSerialisePage() {
    return gStub->serialisePage;
}

const volatile uint8_t* SiteHoldSite() {
    return gStub != nullptr ? gStub->site : nullptr;
}

void EnterProcessExit() {
    gProcessExit = true;
}

uint32_t SiteWritesFinishedByOthers() {
    return gStub != nullptr ? gStub->completions.load() : 0;
}
