#include "timing/site/site.h"

#include "module/platform.h"
#include "timing/site/site_stub_block.h"

#include <windows.h>

// The writer's side of the table in site_record.h.

void (*gSiteWriteStep)(int step) = nullptr;

namespace {

constexpr uint8_t kBreakpoint = 0xCC;
// Another patcher of the same page (the VR core and other mods patch the game's
// code too) may take its write access away for a moment: a refused byte is
// tried again this long, then the write is given up to the held threads.
constexpr ULONGLONG kRefusedRetryMs = 200;
// A held thread finishing an ended writer's write takes a few system calls;
// this only bounds one that the game stopped meanwhile.
constexpr ULONGLONG kFinisherWaitMs = 200;

SiteRecord* gRecord = nullptr; // found or made at the first arming of this load
bool gArmed = false;           // writes may be made
bool gProcessExit = false;

uint64_t Load(const uint64_t& field) {
    return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

void Publish(uint64_t& field, uint64_t value) {
    __atomic_store_n(&field, value, __ATOMIC_SEQ_CST);
}

bool Odd(uint64_t seq) {
    return (seq & 1) != 0;
}

// The owner pair as a whole (lock cmpxchg16b).
bool SwapPair(SiteRecord* r, uint64_t seq, uint64_t owner, uint64_t newSeq, uint64_t newOwner) {
    bool swapped = false;
    asm volatile("lock cmpxchg16b %1"
                 : "=@ccz"(swapped), "+m"(r->seq), "+a"(seq), "+d"(owner)
                 : "b"(newSeq), "c"(newOwner)
                 : "memory");
    return swapped;
}

bool Ended(uint64_t thread) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(thread), 0) == WAIT_OBJECT_0;
}

// A handle whose pair has moved on: closed once nobody is counted in to look
// at it (I5), else left in the one slot, else leaked (a looker stuck).
void Retire(SiteRecord* r, uint64_t handle) {
    if (handle == 0) {
        return;
    }
    if (Load(r->lookers) == 0) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
        return;
    }
    uint64_t empty = 0;
    __atomic_compare_exchange_n(&r->retired, &empty, handle, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
}

// Waits, yielding, until the condition holds or the budget is spent.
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

// Makes every processor that runs a thread of this process serialise, so that
// none of them goes on with bytes of the site it fetched before the last write.
// Windows does that in FlushProcessWriteBuffers. Wine 8 has it as an empty stub,
// so a protection change of a page just written follows: the system then
// flushes that page's translation on every processor running the process, by an
// interrupt, which serialises them too. The page stays writable throughout, as
// the stub's finishers use it as well.
void SerialiseProcessors(SiteRecord* r) {
    FlushProcessWriteBuffers();
    auto* page = reinterpret_cast<uint8_t*>(r->serialisePage);
    __atomic_fetch_add(page, 1, __ATOMIC_SEQ_CST);
    DWORD previous = 0;
    VirtualProtect(page, 1, PAGE_EXECUTE_READWRITE, &previous);
    VirtualProtect(page, 1, PAGE_READWRITE, &previous);
}

void Step(SiteRecord* r, int step) {
    if (step != 0) {
        SerialiseProcessors(r);
    }
    if (gSiteWriteStep != nullptr) {
        gSiteWriteStep(step);
    }
}

// Each byte is stored through the stub's StoreByte, which turns a store that
// the page refuses into a failure instead of a fault. A refused byte is tried
// again, with the page made writable anew, for a while.
bool WriteBytes(SiteRecord* r, volatile uint8_t* site, size_t from, const uint8_t* bytes,
                size_t size) {
    ULONGLONG start = GetTickCount64();
    for (size_t i = from; i < from + size;) {
        if (StubStoreByte(r, site + i, bytes[i - from]) != 0) {
            ++i;
            continue;
        }
        if (GetTickCount64() - start >= kRefusedRetryMs) {
            return false;
        }
        DWORD previous = 0;
        gPlatform.virtualProtect(const_cast<uint8_t*>(site), 8, PAGE_EXECUTE_READWRITE, &previous);
        SwitchToThread();
    }
    return true;
}

bool SiteHolds(const volatile uint8_t* site, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (site[i] != bytes[i]) {
            return false;
        }
    }
    return true;
}

// The writer's own thread handle. Each one is duplicated from GetCurrentThread
// and closed once, when it is retired. The one this thread made last is used
// again while it still stands in the pair (the usual case: the worker writes);
// a number in this load's TLS slot tells that it is this very thread's, which
// a thread id could not (ids are reused).
DWORD gSerialSlot = TLS_OUT_OF_INDEXES;
uintptr_t gSerials = 0;
struct OwnHandle {
    uint64_t handle;
    uintptr_t serial;
};
OwnHandle gLastOwn = {};

uint64_t OwnThreadHandle(uint64_t standing) {
    uintptr_t serial = reinterpret_cast<uintptr_t>(TlsGetValue(gSerialSlot));
    if (standing != 0 && standing == gLastOwn.handle && serial != 0 && serial == gLastOwn.serial) {
        return standing;
    }
    HANDLE me = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &me,
                         SYNCHRONIZE, FALSE, 0)) {
        return 0;
    }
    if (serial == 0) {
        serial = ++gSerials;
        TlsSetValue(gSerialSlot, reinterpret_cast<void*>(serial));
    }
    gLastOwn = {reinterpret_cast<uint64_t>(me), serial};
    return gLastOwn.handle;
}

// Marks this thread as inside a write before it changes anything, so that its
// end at any later point is seen (SettleSite, SiteWriterEnded). The protection
// to put back is, until VirtualProtect answers, the one the last write found
// (and put back), or the arming's look.
uint64_t EnterWrite(SiteRecord* r, size_t size) {
    uint64_t me = OwnThreadHandle(Load(r->owner));
    if (me == 0) {
        return 0;
    }
    r->size = size;
    Publish(r->writerInSection, me);
    return me;
}

// The mark taken off; a handle of the writer's that does not stand in the pair
// (it never began, or gave its write up) is retired.
void LeaveWrite(SiteRecord* r, uint64_t writer) {
    Publish(r->writerInSection, 0);
    if (writer != Load(r->owner)) {
        Retire(r, writer);
        if (writer == gLastOwn.handle) {
            gLastOwn = {};
        }
    }
}

// Idle -> Begun(me): the target published by the pair's CAS; the previous
// owner's handle retired. False with nothing begun while a write is in flight.
bool Begin(SiteRecord* r, const uint8_t* bytes, size_t size, uint64_t me) {
    uint64_t seq = Load(r->seq);
    uint64_t previous = Load(r->owner);
    if (Odd(seq) || Load(r->seq) != seq) {
        return false;
    }
    uint64_t target = 0;
    __builtin_memcpy(&target, bytes, size);
    r->target = target;
    if (!SwapPair(r, seq, previous, seq + 1, me)) {
        return false;
    }
    if (previous != me) {
        Retire(r, previous);
    }
    if (Load(r->lookers) == 0) {
        uint64_t displaced = __atomic_exchange_n(&r->retired, 0, __ATOMIC_SEQ_CST);
        if (displaced != 0) {
            CloseHandle(reinterpret_cast<HANDLE>(displaced));
        }
    }
    return true;
}

// Begun -> Held -> Headed -> Idle, or Held -> GivenUp when the page kept
// refusing (the held threads then finish it), or back to Idle when the 0xCC
// itself was refused (nothing written).
void WriteSteps(SiteRecord* r, volatile uint8_t* site, const uint8_t* bytes, size_t size,
                uint64_t me) {
    uint64_t seq = Load(r->seq);
    Step(r, 0);
    if (!WriteBytes(r, site, 0, &kBreakpoint, 1)) {
        __atomic_fetch_add(&r->seq, 1, __ATOMIC_SEQ_CST);
        return;
    }
    Step(r, 1);
    if (!WriteBytes(r, site, 1, bytes + 1, size - 1)) {
        SwapPair(r, seq, me, seq + 2, 0);
        return;
    }
    Step(r, 2);
    if (!WriteBytes(r, site, 0, bytes, 1)) {
        SwapPair(r, seq, me, seq + 2, 0);
        return;
    }
    Step(r, 3);
    __atomic_fetch_add(&r->seq, 1, __ATOMIC_SEQ_CST);
}

} // namespace

bool ArmSiteHold(const volatile uint8_t* site) {
    SiteRecord* record = gRecord != nullptr ? gRecord : FindOrMakeStubBlock();
    if (record == nullptr) {
        return false;
    }
    gRecord = record;
    if (gSerialSlot == TLS_OUT_OF_INDEXES) {
        gSerialSlot = TlsAlloc(); // every thread's value starts at zero
    }
    SettleSite();
    if (gSerialSlot == TLS_OUT_OF_INDEXES || Odd(Load(record->seq))) {
        return false;
    }
    record->site = reinterpret_cast<uint64_t>(site);
    MEMORY_BASIC_INFORMATION info = {};
    VirtualQuery(const_cast<const uint8_t*>(site), &info, sizeof info);
    record->foundProtection = info.Protect;
    gArmed = true;
    return true;
}

bool SiteHoldArmed() {
    return gArmed;
}

uint32_t SettleSite() {
    SiteRecord* r = gRecord;
    if (r == nullptr) {
        return 0;
    }
    // A write in flight here is an ended writer's, or one a held thread is
    // finishing: the one way to finish it is the stub's.
    WaitUntil(gProcessExit ? 0 : kFinisherWaitMs,
              [r] { return !Odd(Load(r->seq)) || (StubFinish(r) != 0 && !Odd(Load(r->seq))); });
    uint64_t writer = r->writerInSection;
    if (!Odd(Load(r->seq)) && writer != 0 && (gProcessExit || Ended(writer))) {
        // The ended writer left the page writable: its protection back.
        DWORD replaced = 0;
        gPlatform.virtualProtect(reinterpret_cast<uint8_t*>(r->site), r->size,
                                 static_cast<DWORD>(r->foundProtection), &replaced);
        // Only the mark: its handle stands in the pair, was retired by the
        // finisher that took over, or (it ended before its begin) is left open.
        Publish(r->writerInSection, 0);
    }
    return static_cast<uint32_t>(Load(r->finishedByOthers));
}

// Counted in as a looker (I5): the writer's handle stays open while it is looked at.
bool SiteWriterEnded() {
    SiteRecord* r = gRecord;
    if (r == nullptr || Load(r->writerInSection) == 0) {
        return false;
    }
    __atomic_fetch_add(&r->lookers, 1, __ATOMIC_SEQ_CST);
    uint64_t writer = Load(r->writerInSection);
    bool ended = writer != 0 && Ended(writer);
    __atomic_fetch_sub(&r->lookers, 1, __ATOMIC_SEQ_CST);
    return ended;
}

SiteWrite WriteSite(volatile uint8_t* site, const uint8_t* bytes, size_t size) {
    SiteRecord* r = gRecord;
    // Without the hold a breakpoint would end the game: no write is made.
    if (!gArmed || size == 0 || size > sizeof r->target) {
        return SiteWrite::NotProtected;
    }
    SettleSite();
    uint64_t me = Load(r->writerInSection) == 0 ? EnterWrite(r, size) : 0;
    if (me == 0) {
        return SiteWrite::NotProtected;
    }
    void* address = const_cast<uint8_t*>(site);
    DWORD previous = 0;
    if (!gPlatform.virtualProtect(address, size, PAGE_EXECUTE_READWRITE, &previous)) {
        LeaveWrite(r, me);
        return SiteWrite::NotProtected;
    }
    r->foundProtection = previous;
    bool begun = (gProcessExit || PutStubFirst(r)) && Begin(r, bytes, size, me);
    DWORD replaced = 0;
    if (!begun) {
        gPlatform.virtualProtect(address, size, previous, &replaced);
        LeaveWrite(r, me);
        return SiteWrite::NotProtected;
    }
    WriteSteps(r, site, bytes, size, me);
    FlushInstructionCache(GetCurrentProcess(), address, size);
    bool reprotected = gPlatform.virtualProtect(address, size, previous, &replaced);
    LeaveWrite(r, me);
    return reprotected && SiteHolds(site, bytes, size) ? SiteWrite::Verified
                                                       : SiteWrite::NotVerified;
}

void ReleaseSiteHold() {
    SettleSite();
    gArmed = false;
    if (gSerialSlot != TLS_OUT_OF_INDEXES) {
        TlsFree(gSerialSlot);
        gSerialSlot = TLS_OUT_OF_INDEXES;
    }
    gLastOwn = {}; // its handle stays in the pair; the next writer retires it
}

void EnterSiteProcessExit() {
    gProcessExit = true;
}
