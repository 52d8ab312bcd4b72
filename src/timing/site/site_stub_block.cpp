#include "timing/site/site_stub_block.h"

#include "module/this_module.h"

#include <windows.h>

#include <cstring>
#include <iterator>
#include <new>
#include <cwchar>

static_assert(offsetof(CONTEXT, Rip) == 0xF8);
static_assert(offsetof(EXCEPTION_RECORD, ExceptionAddress) == 0x10);
static_assert(offsetof(EXCEPTION_POINTERS, ContextRecord) == 8);

namespace {

constexpr uint64_t kSectionMagic = 0x646C6F4865746953ull; // "SiteHold"

// What the section named after the process holds: where the first load put the
// block's record. The first load keeps the section's handle open (record name).
struct SectionContents {
    uint64_t magic;
    SiteRecord* record;
};

uint8_t* BlockOf(SiteRecord* record) {
    return reinterpret_cast<uint8_t*>(record) - kStubPage;
}

PVECTORED_EXCEPTION_HANDLER StubHandler(SiteRecord* record) {
    return reinterpret_cast<PVECTORED_EXCEPTION_HANDLER>(BlockOf(record));
}

// kernel32's own address of a function, which must lie outside this module
// (it unloads, kernel32 does not); 0 when it does not.
template <typename Function> uint64_t Kernel32(Function* function) {
    void* address = reinterpret_cast<void*>(function);
    return InThisModule(address) ? 0 : reinterpret_cast<uint64_t>(address);
}

// What this load would write into a new record; a found one must hold the same.
SiteRecord ExpectedRecord(uint8_t* block) {
    SiteRecord r = {};
    r.layout = SITE_RECORD_LAYOUT;
    r.serialisePage = reinterpret_cast<uint64_t>(block + 2 * kStubPage);
    r.waitForSingleObject = Kernel32(&WaitForSingleObject);
    r.duplicateHandle = Kernel32(&DuplicateHandle);
    r.closeHandle = Kernel32(&CloseHandle);
    r.switchToThread = Kernel32(&SwitchToThread);
    r.writeProcessMemory = Kernel32(&WriteProcessMemory);
    r.flushProcessWriteBuffers = Kernel32(&FlushProcessWriteBuffers);
    r.virtualProtect = Kernel32(&VirtualProtect);
    return r;
}

bool KernelCallsMatch(const SiteRecord& found, const SiteRecord& expected) {
    const uint64_t SiteRecord::*calls[] = {
        &SiteRecord::waitForSingleObject, &SiteRecord::duplicateHandle,
        &SiteRecord::closeHandle,         &SiteRecord::switchToThread,
        &SiteRecord::writeProcessMemory,  &SiteRecord::flushProcessWriteBuffers,
        &SiteRecord::virtualProtect};
    for (auto call : calls) {
        if (expected.*call == 0 || found.*call != expected.*call) {
            return false;
        }
    }
    return found.layout == expected.layout && found.serialisePage == expected.serialisePage;
}

// One page of the block: committed private memory of this allocation with the
// given protection (or the other one the serialising steps switch it to).
bool PageIs(const uint8_t* page, const uint8_t* block, DWORD protection, DWORD alternative) {
    MEMORY_BASIC_INFORMATION info = {};
    return VirtualQuery(page, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT &&
           info.Type == MEM_PRIVATE && info.AllocationBase == block &&
           (info.Protect == protection || info.Protect == alternative);
}

// Read through VirtualQuery first: nothing is read or called before the block
// is known to be ours.
bool PlainlyOurs(SiteRecord* record) {
    auto address = reinterpret_cast<uintptr_t>(record);
    if (address < kStubPage || address % kStubPage != 0) {
        return false;
    }
    uint8_t* block = BlockOf(record);
    MEMORY_BASIC_INFORMATION after = {};
    bool endsThere = VirtualQuery(block + kStubBlockSize, &after, sizeof after) == 0 ||
                     after.AllocationBase != block;
    if (!PageIs(block, block, PAGE_EXECUTE_READ, PAGE_EXECUTE_READ) ||
        !PageIs(block + kStubPage, block, PAGE_READWRITE, PAGE_READWRITE) ||
        !PageIs(block + 2 * kStubPage, block, PAGE_READWRITE, PAGE_EXECUTE_READWRITE) ||
        !endsThere) {
        return false;
    }
    size_t codeSize = static_cast<size_t>(SiteStubEnd - SiteStubBegin);
    return std::memcmp(block, SiteStubBegin, codeSize) == 0 &&
           KernelCallsMatch(*record, ExpectedRecord(block));
}

// The code page read-only and executable, the data pages writable; the unwind
// data lets the system walk the stack of a thread held in it. The tail entry is
// added last and never removed; the head entry first, moved before each write.
SiteRecord* MakeStubBlock() {
    auto* block = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, kStubBlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, SiteStubBegin, static_cast<size_t>(SiteStubEnd - SiteStubBegin));
    auto* record = new (block + kStubPage) SiteRecord(ExpectedRecord(block));
    DWORD previous = 0;
    if (!KernelCallsMatch(*record, ExpectedRecord(block)) ||
        !VirtualProtect(block, kStubPage, PAGE_EXECUTE_READ, &previous)) {
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    FlushInstructionCache(GetCurrentProcess(), block, kStubPage);
    auto* functions = reinterpret_cast<PRUNTIME_FUNCTION>(block + SiteStubFunctionTable);
    RtlAddFunctionTable(functions, kSiteStubFunctions, reinterpret_cast<DWORD64>(block));
    PVOID tail = AddVectoredExceptionHandler(0, StubHandler(record));
    PVOID head = tail != nullptr ? AddVectoredExceptionHandler(1, StubHandler(record)) : nullptr;
    if (head == nullptr) {
        if (tail != nullptr) {
            RemoveVectoredExceptionHandler(tail);
        }
        RtlDeleteFunctionTable(functions);
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    record->tailEntry = reinterpret_cast<uint64_t>(tail);
    record->headEntry = reinterpret_cast<uint64_t>(head);
    return record;
}

} // namespace

SiteRecord* FindOrMakeStubBlock() {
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
    SiteRecord* record = nullptr;
    MEMORY_BASIC_INFORMATION view = {};
    if (contents != nullptr && earlier) {
        // A section made elsewhere may have its pages only reserved (a read
        // faults) and may be changed by its maker at any time: the pointer is
        // read once, and what was checked is what is used.
        bool whole = VirtualQuery(contents, &view, sizeof view) == sizeof view &&
                     view.State == MEM_COMMIT && view.RegionSize >= sizeof(SectionContents);
        if (whole && __atomic_load_n(&contents->magic, __ATOMIC_RELAXED) == kSectionMagic) {
            SiteRecord* found = __atomic_load_n(&contents->record, __ATOMIC_RELAXED);
            record = PlainlyOurs(found) ? found : nullptr;
        }
    } else if (contents != nullptr) {
        record = MakeStubBlock();
        if (record != nullptr) {
            contents->record = record;
            contents->magic = kSectionMagic;
            record->name = reinterpret_cast<uint64_t>(section);
        }
    }
    if (contents != nullptr) {
        UnmapViewOfFile(contents);
    }
    if (record == nullptr || record->name != reinterpret_cast<uint64_t>(section)) {
        CloseHandle(section);
    }
    return record;
}

bool PutStubFirst(SiteRecord* record) {
    PVOID again = AddVectoredExceptionHandler(1, StubHandler(record));
    if (again == nullptr) {
        return false;
    }
    RemoveVectoredExceptionHandler(reinterpret_cast<PVOID>(record->headEntry));
    record->headEntry = reinterpret_cast<uint64_t>(again);
    return true;
}

int StubStoreByte(SiteRecord* record, volatile uint8_t* at, uint8_t value) {
    using StoreByteFn = int (*)(volatile uint8_t*, uint8_t);
    return reinterpret_cast<StoreByteFn>(BlockOf(record) + SiteStubStoreByte)(at, value);
}

int StubFinish(SiteRecord* record) {
    using FinishFn = int (*)();
    return reinterpret_cast<FinishFn>(BlockOf(record) + SiteStubFinish)();
}
