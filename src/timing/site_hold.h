#pragma once
#include <cstddef>
#include <cstdint>

// While the limiter site is rewritten its first byte is a breakpoint for a
// moment. A game thread that reaches it then is held in a vectored exception
// handler until the write is done, and resumes at the site's first byte, so it
// runs the whole new instruction. Every other exception passes through at once.
//
// The handler is not the module's code: it is a small stub in pages made once
// per process and never freed, registered once and never removed, so that it
// stays harmless after an unload (a breakpoint at the site whose byte is no
// longer 0xCC resumes at the site). A later load of the library finds the same
// pages through a section named after the process, and adds nothing.

// Makes (or finds) the stub and points it at the site (at arming); false when
// the system refused.
bool InstallSiteHold(const volatile uint8_t* site);
bool SiteHoldInstalled();

// After the last write (the unload): the module lets go of the stub, which
// stays registered and harmless. Until the next InstallSiteHold no write is made.
void ReleaseSiteHold();

// Around one rewrite of the site. Begin puts the stub first in the handler
// list again (a handler of the game's registered since might otherwise move a
// thread past our breakpoint into a torn instruction) and records the target
// bytes; false, with nothing begun, when that cannot be done. A thread that
// meets the breakpoint meanwhile waits for the end; if the write stands still
// for kSiteWriteStallMs, a held thread finishes it from the target bytes.
// StillMine: false once a held thread has taken the write over.
// foundProtection: the page's protection before the write, put back by
// TakeEndedWritersProtection if the writer ends in the middle of it.
bool BeginSiteWrite(const uint8_t* target, size_t size, uint32_t foundProtection);
bool SiteWriteStillMine();
void EndSiteWrite();

// Long beside any write whose thread goes on (a few system calls), so that a
// writer that is only slow is not overtaken: under heavy oversubscription with
// another patcher on the page, 100 ms let held threads take over live writers,
// and a torn instruction was seen now and then.
inline constexpr uint64_t kSiteWriteStallMs = 1000;

// A write under way that nobody writes any more (its thread ended mid-write,
// or it gave the write up when the page refused it).
bool SiteWriteAbandoned();
// The thread of the last write ended before the write's end (a held thread may
// have finished the write since): its tick will never give its flags back.
bool SiteWriterEnded();
// Once the write of a writer that ended in it stands (finished by a held thread
// or FinishAbandonedSiteWrite), the protection it found and its size, to be put
// back (the writer left the page writable); false when there is none.
bool TakeEndedWritersProtection(uint32_t* foundProtection, size_t* size);
// The writer gives its write up: a held thread that meets the breakpoint
// finishes it at once, or the next write does (ClaimAbandonedSiteWrite).
void GiveUpSiteWrite();
// Takes an abandoned write over, as a held thread would: false when another
// thread has it. Then EndClaimedSiteWrite(whether the target now stands).
bool ClaimAbandonedSiteWrite(uint8_t* target, size_t* size);
void EndClaimedSiteWrite(bool finished);
// The site the stub holds threads at (null before the first arming).
const volatile uint8_t* SiteHoldSite();

// Stores one byte of the game's code through the stub, which turns an access
// violation of that store into false (once a write was begun or claimed, so
// that the stub is first in the handler list).
bool StoreSiteByte(volatile uint8_t* at, uint8_t value);

// The page whose protection the writers change to serialise the processors
// (once a write was begun or claimed).
volatile uint8_t* SiteSerialisePage();

// At process exit no thread but this one runs, and the handler list's lock
// may have gone down with a thread the system ended: from then on a write
// neither touches the list nor waits for held threads.
void EnterProcessExit();

// Writes finished by another thread than their writer (a held thread, or
// FinishAbandonedSiteWrite) since the process started.
uint32_t SiteWritesFinishedByOthers();
