#pragma once
#include <cstddef>
#include <cstdint>

// The limiter site's rewrite: the protocol between the threads that take part.
// The code of this folder is built from this table; docs/architecture.md has
// the same table with the reasons per neighbour.
//
// Parties
//   writer    a tick's thread (or the unload's) in WriteSite, one at a time: the
//             controller's write section, or the shutdown that took it over.
//   held      a game thread that met the site's 0xCC, in the stub's Hold.
//   finisher  a held thread, or the next writer (SettleSite), that took over a
//             write whose owner has ended: the stub's Finish, the one way.
//   exit      the unloading thread at process exit (every other thread is gone).
//
// The record (the stub's data page). Owner pair = {seq, owner}, 16 bytes,
// changed only as a whole by lock cmpxchg16b, or seq alone by its owner with
// lock inc (nobody else may change a pair whose owner lives).
//   layout        the maker, once, before the record is reachable; checked by
//                 every later load.
//   site          ArmSiteHold (no write in flight); plain store.
//   seq           even: idle. odd: a write in flight, owned by owner.
//   owner         handle (SYNCHRONIZE) of the owner's thread, duplicated from
//                 GetCurrentThread by the owner itself before it publishes the
//                 pair; 0 = given up by a live writer, claimable at once.
//                 In an idle pair it is stale: the next writer retires it.
//   target, size  the writer, plain stores, before its pair CAS publishes them;
//                 read by finishers only after they saw seq odd.
//   lookers       held threads and finishers between reading owner and their
//                 WaitForSingleObject on it: lock inc / lock dec.
//   retired       one owner handle displaced by a finisher's claim: lock
//                 cmpxchg 0 -> handle; taken (xchg) and closed by a writer when
//                 lookers is 0. A full slot leaks the handle (a looker stuck).
//   finishedByOthers  lock add by each Finish that claimed a write.
//   serialisePage, the kernel32 pointers: the maker, once.
//   headEntry     the stub's handler-list entry moved first before each write:
//                 the writer only, outside process exit.
//   tailEntry     a second entry of the stub, added last once by the maker and
//                 never removed: whoever misses the head entry (it was removed
//                 while the walker was in a handler ahead of it) still finds
//                 the stub before the list's end.
//   name          the section handle of the first load, open for good.
//   writerInSection, foundProtection  the writer: its own thread handle and
//                 the protection it found, set before it changes the page's
//                 protection and cleared after it put it back (seq_cst);
//                 non-zero outside a WriteSite means that writer ended in the
//                 middle: the next writer's SettleSite puts the protection back
//                 once seq is even and clears it; the shutdown reads it, counted
//                 in as a looker.
//
// States of the pair and of the site's first byte b
//   Idle          seq even; b is not our 0xCC; the site holds a whole form.
//   Begun(o)      seq odd, owner o alive; b is still the old head.
//   Held(o)       seq odd, b = 0xCC stored by o; the tail may be torn.
//   Headed(o)     seq odd, the new head stands (o serialises, then ends).
//   GivenUp       seq odd, owner 0, b = 0xCC: o stores nothing more.
//   Orphan        seq odd, owner ended (any of Begun/Held/Headed).
// Transitions
//   Idle -> Begun(w)           writer: CAS {2k, stale} -> {2k+1, w}
//   Begun(w) -> Held(w)        writer stores 0xCC (refused: -> Idle by lock
//                              inc, nothing written)
//   Held(w) -> Headed(w)       writer stores the tail, serialises, the head
//   Headed(w) -> Idle          writer serialises, lock inc seq
//   Held(w) -> GivenUp         writer whose page kept refusing: CAS -> {s+2, 0}
//   Orphan/GivenUp -> Held(f)  finisher: WaitForSingleObject(owner, 0) signalled
//                              (or owner 0), then CAS {s, o} -> {s+2, f}
//   Held(f) -> Idle            Finish: when b is 0xCC the tail and the head
//                              from target (WriteProcessMemory, never faults),
//                              each serialised; else only serialise; lock inc
//   Held(f) -> GivenUp         Finish whose WriteProcessMemory failed
// Invariants
//   I1 at most one live owner: a pair is taken from an owner only after its
//      thread handle is signalled (a thread that has ended), never by time.
//   I2 bytes are stored only by the owner, only its write's target, the tail
//      only while its 0xCC stands (a finisher checks b after the owner ended,
//      when nobody else can change b).
//   I3 the first byte is 0xCC of ours only while seq is odd; a resumed thread
//      only ever sees b != 0xCC, so a whole instruction.
//   I4 Idle again only after the head stands and every processor serialised.
//   I5 a handle is closed only after its pair moved on and lookers was 0 after
//      that (a looker re-reads seq after counting itself in).

#define SITE_RECORD_LAYOUT 2

// type, name, offset: the struct below, its checks and the stub's offsets are
// all made from this one list.
#define SITE_RECORD_FIELDS(X)                                                                      \
    X(uint64_t, layout, 0x00)                                                                      \
    X(uint64_t, site, 0x08)                                                                        \
    X(uint64_t, seq, 0x10)                                                                         \
    X(uint64_t, owner, 0x18)                                                                       \
    X(uint64_t, target, 0x20)                                                                      \
    X(uint64_t, size, 0x28)                                                                        \
    X(uint64_t, lookers, 0x30)                                                                     \
    X(uint64_t, retired, 0x38)                                                                     \
    X(uint64_t, finishedByOthers, 0x40)                                                            \
    X(uint64_t, serialisePage, 0x48)                                                               \
    X(uint64_t, waitForSingleObject, 0x50)                                                         \
    X(uint64_t, duplicateHandle, 0x58)                                                             \
    X(uint64_t, closeHandle, 0x60)                                                                 \
    X(uint64_t, switchToThread, 0x68)                                                              \
    X(uint64_t, writeProcessMemory, 0x70)                                                          \
    X(uint64_t, flushProcessWriteBuffers, 0x78)                                                    \
    X(uint64_t, virtualProtect, 0x80)                                                              \
    X(uint64_t, headEntry, 0x88)                                                                   \
    X(uint64_t, tailEntry, 0x90)                                                                   \
    X(uint64_t, name, 0x98)                                                                        \
    X(uint64_t, writerInSection, 0xA0)                                                             \
    X(uint64_t, foundProtection, 0xA8)

#define SITE_RECORD_MEMBER(type, name, offset) type name;
struct alignas(16) SiteRecord {
    SITE_RECORD_FIELDS(SITE_RECORD_MEMBER)
};
#undef SITE_RECORD_MEMBER

#define SITE_RECORD_CHECK(type, name, offset)                                                      \
    static_assert(offsetof(SiteRecord, name) == offset && sizeof(type) == 8, #name);
SITE_RECORD_FIELDS(SITE_RECORD_CHECK)
#undef SITE_RECORD_CHECK
static_assert(offsetof(SiteRecord, seq) % 16 == 0, "the owner pair is one cmpxchg16b");

inline constexpr size_t kStubPage = 0x1000;
// Code page, data page (the record), then the page whose protection the
// finishers and writers change to make every processor serialise.
inline constexpr size_t kStubBlockSize = 3 * kStubPage;

// The stub as assembled (site_stub.cpp): copied to the start of the code page.
extern "C" const uint8_t SiteStubBegin[];
extern "C" const uint8_t SiteStubEnd[];
extern "C" const uint32_t SiteStubFunctionTable; // offset of RUNTIME_FUNCTION[2]
extern "C" const uint32_t SiteStubStoreByte;     // int StoreByte(uint8_t* at, uint8_t value)
extern "C" const uint32_t SiteStubFinish;        // int Finish(void)
inline constexpr unsigned kSiteStubFunctions = 2;
